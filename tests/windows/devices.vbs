' The logical devices the driver reads from the registry at its creation
' (the script wrote two before).
Set drv = CreateObject("Addin.Zelvo")
WScript.Echo "devices " & drv.DeviceCount & " current " & drv.CurrentDeviceNumber & " " & drv.CurrentDeviceName & " port " & drv.PortNumber
