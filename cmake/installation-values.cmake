# The values supplied with an installation, written into OUT (JSON): the
# release public key, the release manifest's address and the party backend's
# URL and anonymous key. Their defaults live here alone. The build includes
# this file at configure time (each value a cache option); it also runs on its
# own for an installation already built, where a value not given keeps its
# default:
#   cmake -DOUT=install/data/installation.json -DZEB_RELEASE_PUBLIC_KEY=... -P cmake/installation-values.cmake
# A value that cannot work is refused before anything is written.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

macro(zeb_installation_value name default doc)
  if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT DEFINED ${name})
      set(${name} "${default}")
    endif()
  else()
    set(${name} "${default}" CACHE STRING "${doc}")
  endif()
endmacro()

zeb_installation_value(ZEB_RELEASE_PUBLIC_KEY "udTpjATkVuKxg8f1V+Y2RlEfjjIgtXjQbR636LXCWJk="
  "Ed25519 public key (raw, base64) whose private half signs the release packages")
zeb_installation_value(ZEB_RELEASE_MANIFEST_URL
  "https://raw.githubusercontent.com/Vorlanex/zebnimo/main/zebnimodes.json"
  "Address of the release manifest")
# The placeholder address means no backend.
zeb_installation_value(ZEB_PARTY_BACKEND_URL "https://YOUR_PROJECT.supabase.co"
  "Base URL of the watch party's backend")
zeb_installation_value(ZEB_PARTY_BACKEND_ANON_KEY "YOUR_ANON_KEY"
  "Anonymous key of the watch party's backend")

foreach(name ZEB_RELEASE_PUBLIC_KEY ZEB_RELEASE_MANIFEST_URL ZEB_PARTY_BACKEND_URL
             ZEB_PARTY_BACKEND_ANON_KEY)
  # Written into a JSON string as they are.
  if("${${name}}" MATCHES "[\"\\\\]" OR "${${name}}" MATCHES "[\n\r\t]")
    message(FATAL_ERROR "${name} must not hold quotes, backslashes or control characters")
  endif()
endforeach()

# 32 bytes in base64 are 44 characters: 42 free, one whose last two bits
# are zero, and the padding. tools/release.sh keygen prints it.
string(LENGTH "${ZEB_RELEASE_PUBLIC_KEY}" _zeb_key_length)
if(NOT _zeb_key_length EQUAL 44 OR
   NOT ZEB_RELEASE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
  message(FATAL_ERROR "ZEB_RELEASE_PUBLIC_KEY must be an Ed25519 public key, 32 bytes in base64 "
                      "(44 characters, as `tools/release.sh keygen` prints it), not "
                      "\"${ZEB_RELEASE_PUBLIC_KEY}\"")
endif()

# The program reaches these over TLS; plain http only on this machine.
foreach(name ZEB_RELEASE_MANIFEST_URL ZEB_PARTY_BACKEND_URL)
  if(NOT "${${name}}" MATCHES "^https://[^/?# ]+([/?#][^ ]*)?$" AND
     NOT "${${name}}" MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?([/?#][^ ]*)?$")
    message(FATAL_ERROR "${name} must be an https:// address (http:// only for 127.0.0.1, "
                        "localhost or [::1]), not \"${${name}}\"")
  endif()
endforeach()

if(NOT OUT)
  message(FATAL_ERROR "OUT names the file to write")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/installation.json.in ${OUT} @ONLY)
