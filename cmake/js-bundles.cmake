# The script runtime's share of the module: QuickJS linked into zeb_app_core,
# and the two script libraries bundled with esbuild into the asset folder.
# npm installs the exact versions of cmake/js-bundles/package-lock.json into
# the build folder; nothing of it is committed.
target_link_libraries(zeb_app_core PUBLIC quickjs)

find_program(ZEB_NPM npm REQUIRED)
set(ZEB_JSB_SRC ${CMAKE_SOURCE_DIR}/cmake/js-bundles)
set(ZEB_JSB_WORK ${CMAKE_BINARY_DIR}/_deps/js-bundles)
set(ZEB_JSB_OUT ${NIMO_ASSETS_DIR}/js)
set(ZEB_JSB_STAMP ${ZEB_JSB_WORK}/node_modules/.zeb-installed)
set(ZEB_ESBUILD ${ZEB_JSB_WORK}/node_modules/esbuild/bin/esbuild)

add_custom_command(OUTPUT ${ZEB_JSB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEB_JSB_WORK}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
    ${ZEB_JSB_SRC}/package.json ${ZEB_JSB_SRC}/package-lock.json ${ZEB_JSB_WORK}
  COMMAND ${ZEB_NPM} ci --silent --no-audit --no-fund
  COMMAND ${CMAKE_COMMAND} -E touch ${ZEB_JSB_STAMP}
  WORKING_DIRECTORY ${ZEB_JSB_WORK}
  DEPENDS ${ZEB_JSB_SRC}/package.json ${ZEB_JSB_SRC}/package-lock.json
  COMMENT "npm ci (crypto-js, cheerio, esbuild)" VERBATIM)

# Each bundle is an IIFE assigning its library to `__libExport`, which the
# runtime's library loader returns.
set(ZEB_JSB_OUTPUTS)
foreach(lib crypto-js cheerio)
  set(out ${ZEB_JSB_OUT}/${lib}.bundle.js)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZEB_JSB_SRC}/${lib}.entry.js ${ZEB_JSB_WORK}
    COMMAND ${ZEB_ESBUILD} ${ZEB_JSB_WORK}/${lib}.entry.js --bundle --log-level=warning
      --platform=browser --format=iife --global-name=__libExport --target=es2020
      --outfile=${out}
    WORKING_DIRECTORY ${ZEB_JSB_WORK}
    DEPENDS ${ZEB_JSB_STAMP} ${ZEB_JSB_SRC}/${lib}.entry.js
    COMMENT "Bundling ${lib}" VERBATIM)
  list(APPEND ZEB_JSB_OUTPUTS ${out})
endforeach()
add_custom_target(js_bundles ALL DEPENDS ${ZEB_JSB_OUTPUTS})
add_dependencies(app js_bundles)
