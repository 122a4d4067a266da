// A JScript client of the registered driver, run by cscript: the port
// number is the first argument. The same lines as zelvo.vbs; the Russian
// texts are compared whole.
// A failed call ends the script with its number and text, for the diff.
try {
var drv = new ActiveXObject("Addin.Zelvo");
function described(text) {
  return drv.ResultDescription == text ? drv.ResultDescription.length : "'" + escape(drv.ResultDescription) + "'";
}
drv.PortNumber = 9;
drv.DeviceEnabled = true;
// "Порт недоступен"
WScript.Echo("missing port " + drv.ResultCode + " " +
             described("\u041f\u043e\u0440\u0442 \u043d\u0435\u0434\u043e\u0441\u0442\u0443\u043f\u0435\u043d"));
// No forms library in this build: "Не найдена библиотека окон драйвера <path>: <reason>".
drv.AboutBox();
var missing = "\u041d\u0435 \u043d\u0430\u0439\u0434\u0435\u043d\u0430 \u0431\u0438\u0431\u043b\u0438\u043e\u0442\u0435\u043a\u0430 " +
              "\u043e\u043a\u043e\u043d \u0434\u0440\u0430\u0439\u0432\u0435\u0440\u0430 ";
WScript.Echo("forms " + drv.ResultCode + " " +
             (drv.ResultDescription.indexOf(missing) == 0 ? drv.ResultDescription.indexOf("\\ZelvoDrvForms.dll: ") + 1 : -1));
drv.PortNumber = parseInt(WScript.Arguments(0), 10);
drv.DeviceEnabled = true;
WScript.Echo("enabled " + drv.ResultCode);
var state = drv.ECRState;
WScript.Echo("ECRState.Read " + state.Read() + " mode " + state.Mode + " version " + state.SoftwareVersion);
var table = drv.ECRTable;
table.Table = 1;
table.Row = 1;
table.Field = 1;
WScript.Echo("ECRTable.Read " + table.Read() + " value " + table.Value);
var dump = drv.Dump;
WScript.Echo("Dump.Read " + dump.Read(1, 7) + " blocks " + dump.BlockCount + " data " + dump.Data.length);
drv.DeviceEnabled = false;
// "Устройство не включено"
WScript.Echo("closed " + state.Read() + " " + drv.ResultCode + " " +
             described("\u0423\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u043e \u043d\u0435 " +
                       "\u0432\u043a\u043b\u044e\u0447\u0435\u043d\u043e"));
} catch (e) {
  WScript.Echo("error " + (e.number >>> 0).toString(16) + " " + escape(e.description));
}
