# Self-update: Ed25519 signatures (OpenSSL) and ZIP packages (libarchive).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(LibArchive REQUIRED)
target_link_libraries(zeb_app_core PUBLIC OpenSSL::Crypto LibArchive::LibArchive)
