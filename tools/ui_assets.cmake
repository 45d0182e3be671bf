# The embedded front end. kd_asset_table(<target> DIST <folder> [DEPENDS <files>...] [FIXTURE]) makes a
# static library that defines kd::app::embedded_asset_table() for the dist/ folder given: the node
# script ui/tools/asset-table.js writes the Brotli blob, the assembler file that includes it and the
# table's C++ source into the build folder.
#
# The program's table, kd_ui_assets, comes from the front-end build (tools/ui-build.sh, run when a
# source under ui/ changes), or from a prebuilt folder with -DKD_UI_DIST=<dist folder>.
set(KD_UI_DIST "" CACHE PATH "A built dist/ folder of the front end to embed; empty: build it from ui/")
find_program(KD_NODE node HINTS /opt/kd-node/bin DOC "Node.js 20.19 or newer, for the front end and its table")
if(NOT KD_NODE)
  message(FATAL_ERROR "Node.js is needed to build the embedded front end: run tools/install-deps.sh")
endif()
get_filename_component(kd_node_dir ${KD_NODE} DIRECTORY)

function(kd_asset_table target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FIXTURE" "DIST" "DEPENDS")
  set(tools ${PROJECT_SOURCE_DIR}/ui/tools)
  set(generator ${tools}/asset-table.js)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(flags)
  if(arg_FIXTURE)
    set(flags --fixture)
  endif()
  add_custom_command(OUTPUT ${out}/asset_table.cpp ${out}/asset_blob.S ${out}/asset_blob.bin
    COMMAND ${KD_NODE} ${generator} --dist ${arg_DIST} --out ${out} --symbol ${target}_blob ${flags}
    DEPENDS ${generator} ${tools}/asset-list.js ${tools}/dist-check.js ${arg_DEPENDS}
    COMMENT "Compressing the front end for ${target}"
    VERBATIM)
  set_source_files_properties(${out}/asset_blob.S PROPERTIES OBJECT_DEPENDS ${out}/asset_blob.bin)
  add_library(${target} STATIC ${out}/asset_table.cpp ${out}/asset_blob.S)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

if(KD_UI_DIST)
  file(GLOB_RECURSE kd_ui_dist_files CONFIGURE_DEPENDS ${KD_UI_DIST}/*)
  kd_asset_table(kd_ui_assets DIST ${KD_UI_DIST} DEPENDS ${kd_ui_dist_files})
else()
  set(ui ${PROJECT_SOURCE_DIR}/ui)
  file(GLOB_RECURSE kd_ui_sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/art/* ${ui}/tools/*)
  list(APPEND kd_ui_sources ${ui}/index.html ${ui}/vite.config.js ${ui}/package.json ${ui}/package-lock.json
       ${PROJECT_SOURCE_DIR}/tools/ui-build.sh ${PROJECT_SOURCE_DIR}/tools/ui-env.sh)
  set(kd_ui_built ${PROJECT_BINARY_DIR}/ui-dist)
  set(kd_ui_stamp ${PROJECT_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(OUTPUT ${kd_ui_stamp}
    COMMAND ${CMAKE_COMMAND} -E env KD_SITE_BASE=${KD_SITE_BASE} PATH=${kd_node_dir}:$ENV{PATH}
            bash ${PROJECT_SOURCE_DIR}/tools/ui-build.sh ${kd_ui_built}
    COMMAND ${CMAKE_COMMAND} -E touch ${kd_ui_stamp}
    DEPENDS ${kd_ui_sources}
    COMMENT "Building the front end"
    USES_TERMINAL
    VERBATIM)
  kd_asset_table(kd_ui_assets DIST ${kd_ui_built} DEPENDS ${kd_ui_stamp})
endif()
