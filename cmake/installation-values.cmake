# Writes the values supplied with an installation into OUT (JSON): the release
# public key, the release manifest's address and the party backend's URL and
# anonymous key. The build runs it at configure time; it also runs on its own:
#   cmake -DOUT=install/data/installation.json -DZEB_RELEASE_PUBLIC_KEY=... -P cmake/installation-values.cmake
foreach(name ZEB_RELEASE_PUBLIC_KEY ZEB_RELEASE_MANIFEST_URL ZEB_PARTY_BACKEND_URL
             ZEB_PARTY_BACKEND_ANON_KEY)
  # Written into a JSON string as they are.
  if("${${name}}" MATCHES "[\"\\\\]" OR "${${name}}" MATCHES "[\n\r\t]")
    message(FATAL_ERROR "${name} must not hold quotes, backslashes or control characters")
  endif()
endforeach()
if(NOT OUT)
  message(FATAL_ERROR "OUT names the file to write")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/installation.json.in ${OUT} @ONLY)
