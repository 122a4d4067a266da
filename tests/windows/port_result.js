// A JScript client run by cscript: enables the driver on the port given as
// the first argument, then reads ECRState as many times as the second
// argument says (none when it is left out), printing ResultCode and
// ResultDescription after each step. The description goes as UTF-8 in URI
// escapes for the caller to decode: cscript writes to a pipe in the
// console's code page, which need not have the Cyrillic letters.
var drv = new ActiveXObject("Addin.Zelvo");
function result(step) {
  WScript.Echo(step + " " + drv.ResultCode + " " + encodeURIComponent(drv.ResultDescription));
}
drv.PortNumber = parseInt(WScript.Arguments(0), 10);
drv.DeviceEnabled = true;
result("enabled");
var reads = WScript.Arguments.length > 1 ? parseInt(WScript.Arguments(1), 10) : 0;
var state = drv.ECRState;
for (var i = 0; i < reads; ++i) {
  state.Read();
  result("ECRState.Read");
}
