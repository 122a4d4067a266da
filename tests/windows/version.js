// The file version in the DLL's version resource, as Windows tools and the
// About box read it.
WScript.Echo(new ActiveXObject("Scripting.FileSystemObject").GetFileVersion("C:\\zelvo\\ZelvoDrv.dll"));
