' A VBScript client of the registered driver, run by cscript: the port
' number is the first argument. It prints what it read, one line each, in the
' same words as zelvo.js and the C client. Wine's VBScript has no ChrW, so
' the Russian texts are checked by their length only.
Set drv = CreateObject("Addin.Zelvo")
drv.PortNumber = 9
drv.DeviceEnabled = True
WScript.Echo "missing port " & drv.ResultCode & " " & Len(drv.ResultDescription)
drv.AboutBox
WScript.Echo "forms " & drv.ResultCode & " " & InStr(drv.ResultDescription, "\ZelvoDrvForms.dll: ")
drv.PortNumber = CLng(WScript.Arguments(0))
drv.DeviceEnabled = True
WScript.Echo "enabled " & drv.ResultCode
Set state = drv.ECRState
WScript.Echo "ECRState.Read " & state.Read & " mode " & state.Mode & " version " & state.SoftwareVersion
Set table = drv.ECRTable
table.Table = 1
table.Row = 1
table.Field = 1
WScript.Echo "ECRTable.Read " & table.Read & " value " & table.Value
Set dump = drv.Dump
WScript.Echo "Dump.Read " & dump.Read(1, 7) & " blocks " & dump.BlockCount & " data " & Len(dump.Data)
drv.DeviceEnabled = False
WScript.Echo "closed " & state.Read & " " & drv.ResultCode & " " & Len(drv.ResultDescription)
