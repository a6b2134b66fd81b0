#pragma once
// The device firmware update, as far as it is pure checking:
//   firmware_release.h     the signed release document and its reader
//   release_checks.h       its commercial rules, the signature and the upgrade path
//   release_check.h        fetching and believing a release over HTTPS; rollout; passive slot
//   package_manifest.h     manifest.json of a package
//   image_keyring.h        the trusted image keys from the build settings
//   package_verification.h the package, its transport image, descriptor and signature
#include "firmware/firmware_release.h"
#include "firmware/image_keyring.h"
#include "firmware/package_manifest.h"
#include "firmware/package_verification.h"
#include "firmware/release_check.h"
#include "firmware/release_checks.h"
