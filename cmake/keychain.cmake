# The system keychain (QtKeychain) for repository secrets.
find_package(Qt6Keychain REQUIRED)
target_link_libraries(zeb_app_core PUBLIC Qt6Keychain::Qt6Keychain)
