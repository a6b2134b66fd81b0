# Release signing keys as build settings. The key ids default to the production ids; the public keys
# have no default: pass them as -DVELKO_APP_RELEASE_ACTIVE_PUBLIC_KEY=<base64> and so on. A variable
# that is not defined at all reaches the program as "not set", one defined as empty as an empty text.
set(VELKO_APP_RELEASE_ACTIVE_KEY_ID "app-release-production-1" CACHE STRING "Key id of the active app-release key")
set(VELKO_APP_RELEASE_SUCCESSOR_KEY_IDS "app-release-production-2" CACHE STRING
  "Comma-separated key ids of the successor app-release keys")
set(VELKO_FIRMWARE_RELEASE_ACTIVE_KEY_ID "firmware-release-production-1" CACHE STRING
  "Key id of the active firmware-release key")
set(VELKO_FIRMWARE_RELEASE_SUCCESSOR_KEY_IDS "firmware-release-production-2" CACHE STRING
  "Comma-separated key ids of the successor firmware-release keys")
# Optional, no default: VELKO_APP_RELEASE_ACTIVE_PUBLIC_KEY, VELKO_APP_RELEASE_SUCCESSOR_PUBLIC_KEYS,
# VELKO_FIRMWARE_RELEASE_ACTIVE_PUBLIC_KEY, VELKO_FIRMWARE_RELEASE_SUCCESSOR_PUBLIC_KEYS.

foreach(kind APP FIRMWARE)
  foreach(item ACTIVE_KEY_ID ACTIVE_PUBLIC_KEY SUCCESSOR_KEY_IDS SUCCESSOR_PUBLIC_KEYS)
    velko_optional_text_literal(${kind}_${item} VELKO_${kind}_RELEASE_${item})
  endforeach()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/release_keys.h.in ${PROJECT_BINARY_DIR}/generated/velko/release_keys.h @ONLY)
