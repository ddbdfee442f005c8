# The GTK 3 / WebKitGTK 4.1 shell, the tables packed into it at build time,
# the application executable and its installation.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_executable(vellora_pack_assets tools/pack_assets.cc)
target_link_libraries(vellora_pack_assets PRIVATE PkgConfig::BROTLI_ENC)
vellora_own_target(vellora_pack_assets)

# vellora_pack(<output.cc> <namespace::function> <key=path>...): packs the files
# into an AssetTable; the output is rebuilt whenever one of them changes.
function(vellora_pack output function)
  set(files)
  foreach(pair ${ARGN})
    string(FIND "${pair}" "=" eq)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${pair}" ${after} -1 path)
    list(APPEND files "${path}")
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND vellora_pack_assets ${output} ${function} ${ARGN}
    DEPENDS vellora_pack_assets ${files}
    COMMENT "Packing ${function}"
    VERBATIM)
endfunction()

# vellora_folder_pairs(<var> <folder>): every file under <folder> as
# "/<relative path>=<path>". A new or removed file re-runs the configuration.
function(vellora_folder_pairs var folder)
  set(pairs)
  if(EXISTS ${folder})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
    list(SORT found)
    foreach(path ${found})
      file(RELATIVE_PATH rel ${folder} ${path})
      get_filename_component(name ${path} NAME)
      # Editor leftovers and the generated vendor copies are not part of the page.
      if(name MATCHES "^\\." OR name MATCHES "~$" OR rel MATCHES "^vendor/")
        continue()
      endif()
      list(APPEND pairs "/${rel}=${path}")
    endforeach()
  endif()
  set(${var} ${pairs} PARENT_SCOPE)
endfunction()

# The manifest (read by CMakeLists.txt) names the front-end folder; the build
# packs the same one.
string(JSON manifest_front_end GET "${app_manifest}" front_end folder)
get_filename_component(manifest_front_end ${CMAKE_CURRENT_SOURCE_DIR}/${manifest_front_end} ABSOLUTE)
get_filename_component(packed_front_end ${VELLORA_FRONTEND_DIR} ABSOLUTE)
if(NOT manifest_front_end STREQUAL packed_front_end)
  message(FATAL_ERROR "manifest front-end folder ${manifest_front_end} is not ${packed_front_end}")
endif()

set(shell_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${shell_generated})

vellora_folder_pairs(front_end_pairs ${VELLORA_FRONTEND_DIR})
foreach(vendor "marked.min.js=marked/marked.min.js" "purify.min.js=dompurify/dist/purify.min.js")
  string(REPLACE "=" ";" parts "${vendor}")
  list(GET parts 0 key)
  list(GET parts 1 rel)
  if(EXISTS ${VELLORA_VENDOR_DIR}/${rel})
    list(APPEND front_end_pairs "/vendor/${key}=${VELLORA_VENDOR_DIR}/${rel}")
  else()
    message(WARNING "${VELLORA_VENDOR_DIR}/${rel} is missing (run npm ci); the page will lack it")
  endif()
endforeach()
vellora_pack(${shell_generated}/front_end_assets.cc vellora::shell::front_end_assets ${front_end_pairs})

set(icon_dir ${CMAKE_CURRENT_SOURCE_DIR}/icons)
vellora_pack(${shell_generated}/icon_assets.cc vellora::shell::icon_assets
             /32x32.png=${icon_dir}/32x32.png /128x128.png=${icon_dir}/128x128.png
             /256x256.png=${icon_dir}/128x128@2x.png)

set(manifest_dir ${CMAKE_CURRENT_SOURCE_DIR}/manifest)
vellora_pack(${shell_generated}/manifest_files.cc vellora::shell::manifest_files
             /app.json=${manifest_dir}/app.json /capabilities.json=${manifest_dir}/capabilities.json)

# The scripts the shell injects into the page, filled in at start-up.
vellora_folder_pairs(shell_script_pairs ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/scripts)
vellora_pack(${shell_generated}/shell_scripts.cc vellora::shell::shell_scripts ${shell_script_pairs})

file(GLOB shell_sources CONFIGURE_DEPENDS src/shell/*.cc)
add_library(vellora_shell STATIC ${shell_sources} ${shell_generated}/front_end_assets.cc
                                 ${shell_generated}/icon_assets.cc ${shell_generated}/manifest_files.cc
                                 ${shell_generated}/shell_scripts.cc)
target_include_directories(vellora_shell PUBLIC src)
target_link_libraries(vellora_shell PUBLIC vellora_core PkgConfig::GTK3 PkgConfig::WEBKIT
                                           PkgConfig::FONTCONFIG PkgConfig::BROTLI_DEC)
vellora_own_target(vellora_shell)

add_executable(vellora src/main.cc)
target_link_libraries(vellora PRIVATE vellora_shell)
vellora_own_target(vellora)

include(GNUInstallDirs)
install(TARGETS vellora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES manifest/vellora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon "32x32=32x32.png" "128x128=128x128.png" "256x256=128x128@2x.png")
  string(REPLACE "=" ";" parts "${icon}")
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${VELLORA_APP_IDENTIFIER}.png)
endforeach()
install(FILES icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VELLORA_APP_IDENTIFIER}.svg)
