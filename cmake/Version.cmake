# zelvo_embed_version(target): gives the target the project's four-number file
# version, readable with GetFileVersion on the built file.
function(zelvo_embed_version target)
  set(_src ${CMAKE_BINARY_DIR}/version/${target}_version.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/platform/ModuleVersion.cpp.in ${_src} @ONLY)
  target_sources(${target} PRIVATE ${_src})
endfunction()
