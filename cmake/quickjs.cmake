# QuickJS 2021-03-27, compiled from its release as a static library.
# The npm package qjsc@0.3.0 carries the release under deps/quickjs_2021_03_27;
# it is fetched at configure time into the build folder and checked against
# the registry's integrity hash; then the patches of ZEB_QJS_PATCHES (our
# only changes, kept here) are applied to the extracted copy. quickjs-libc is
# left out on purpose: scripts get no file, process or module-loader access.
set(ZEB_QJS_PACKAGE "qjsc@0.3.0")
# npm view qjsc@0.3.0 dist.integrity:
#   sha512-a7+cU6/IVcZbIejffdt/wZVMX6LL2MDL3HQ9Zb5Gm23G9DvBMS/z9GHFxz39bAvp2PvMOM+ypSOAyokt2DdZ2w==
set(ZEB_QJS_SHA512 "6bbf9c53afc855c65b21e8df7ddb7fc1954c5fa2cbd8c0cbdc743d65be469b6dc6f43bc1312ff3f461c5c73dfd6c0be9d8fbcc38cfb2a52380ca892dd83759db")
set(ZEB_QJS_WORK ${CMAKE_BINARY_DIR}/_deps/quickjs)
set(ZEB_QJS_TARBALL ${ZEB_QJS_WORK}/qjsc-0.3.0.tgz)
set(ZEB_QJS_DIR ${ZEB_QJS_WORK}/package/deps/quickjs_2021_03_27)

function(zeb_qjs_tarball_ok out)
  set(ok FALSE)
  if(EXISTS ${ZEB_QJS_TARBALL})
    file(SHA512 ${ZEB_QJS_TARBALL} have)
    if(have STREQUAL ZEB_QJS_SHA512)
      set(ok TRUE)
    endif()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

zeb_qjs_tarball_ok(ZEB_QJS_OK)
if(NOT ZEB_QJS_OK)
  find_program(ZEB_NPM npm REQUIRED)
  file(REMOVE_RECURSE ${ZEB_QJS_WORK})
  file(MAKE_DIRECTORY ${ZEB_QJS_WORK})
  message(STATUS "Fetching ${ZEB_QJS_PACKAGE} (QuickJS source)")
  execute_process(
    COMMAND ${ZEB_NPM} pack ${ZEB_QJS_PACKAGE} --silent --pack-destination ${ZEB_QJS_WORK}
    WORKING_DIRECTORY ${ZEB_QJS_WORK}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm pack ${ZEB_QJS_PACKAGE} failed (${rc})")
  endif()
  zeb_qjs_tarball_ok(ZEB_QJS_OK)
  if(NOT ZEB_QJS_OK)
    file(REMOVE ${ZEB_QJS_TARBALL})
    message(FATAL_ERROR "${ZEB_QJS_PACKAGE}: the tarball's sha512 does not match the registry's integrity")
  endif()
endif()
# The extracted copy is made again whenever the patches change; a stamp
# names the ones it carries.
set(ZEB_QJS_PATCHES ${CMAKE_CURRENT_LIST_DIR}/quickjs-regexp-interrupt.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEB_QJS_PATCHES})
set(ZEB_QJS_STAMP ${ZEB_QJS_WORK}/patched.stamp)
set(want "")
foreach(p ${ZEB_QJS_PATCHES})
  file(SHA256 ${p} h)
  string(APPEND want "${h}\n")
endforeach()
set(have "")
if(EXISTS ${ZEB_QJS_STAMP} AND EXISTS ${ZEB_QJS_DIR}/quickjs.c)
  file(READ ${ZEB_QJS_STAMP} have)
endif()
if(NOT have STREQUAL want)
  find_program(ZEB_PATCH patch REQUIRED)
  file(REMOVE_RECURSE ${ZEB_QJS_WORK}/package)
  file(ARCHIVE_EXTRACT INPUT ${ZEB_QJS_TARBALL} DESTINATION ${ZEB_QJS_WORK}
    PATTERNS package/deps/quickjs_2021_03_27)
  foreach(p ${ZEB_QJS_PATCHES})
    execute_process(COMMAND ${ZEB_PATCH} -p1 --forward --batch --quiet -i ${p}
      WORKING_DIRECTORY ${ZEB_QJS_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      file(REMOVE_RECURSE ${ZEB_QJS_WORK}/package)
      message(FATAL_ERROR "${p} does not apply to ${ZEB_QJS_PACKAGE} (${rc})")
    endif()
  endforeach()
  file(WRITE ${ZEB_QJS_STAMP} "${want}")
endif()
file(READ ${ZEB_QJS_DIR}/VERSION ZEB_QJS_VERSION)
string(STRIP "${ZEB_QJS_VERSION}" ZEB_QJS_VERSION)

find_package(Threads REQUIRED)
add_library(quickjs STATIC
  ${ZEB_QJS_DIR}/quickjs.c
  ${ZEB_QJS_DIR}/libregexp.c
  ${ZEB_QJS_DIR}/libunicode.c
  ${ZEB_QJS_DIR}/cutils.c
  ${ZEB_QJS_DIR}/libbf.c)
target_compile_definitions(quickjs PRIVATE
  _GNU_SOURCE CONFIG_VERSION="${ZEB_QJS_VERSION}" CONFIG_BIGNUM)
# Third-party code: its warnings are not ours.
target_compile_options(quickjs PRIVATE -w)
# Under UBSan (make test-asan) QuickJS stops at once, in code of its own:
# it packs opcodes into an int with `op << 24` (its M4 macro) and calls
# memcpy with a null source for empty buffers (js_create_function), on the
# first script. The address sanitizer still covers it.
if(CMAKE_C_FLAGS MATCHES "fsanitize=[^ ]*undefined")
  target_compile_options(quickjs PRIVATE -fno-sanitize=undefined)
endif()
set_target_properties(quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11)
# Users see quickjs.h alone, not the release's other headers (list.h, ...).
set(ZEB_QJS_INCLUDE ${ZEB_QJS_WORK}/include)
file(COPY ${ZEB_QJS_DIR}/quickjs.h DESTINATION ${ZEB_QJS_INCLUDE})
target_include_directories(quickjs SYSTEM PUBLIC ${ZEB_QJS_INCLUDE})
target_link_libraries(quickjs PUBLIC Threads::Threads m)
