# System libraries, found once so every folder links the same imported targets.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# The display's GL driver, asked before the web view chooses how it paints.
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)

# Settings fixed at build time and shared by every program of the project.
set(VELKO_MAKER_HOST "velkosimracing.com" CACHE STRING "The maker's web service host; its subdomains are trusted too")
set(VELKO_APP_VERSION "${PROJECT_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/velko/build_settings.h @ONLY)
# When the build was configured (SOURCE_DATE_EPOCH when set), in a header of its own so that a new
# configure rebuilds only what reads it.
string(TIMESTAMP VELKO_BUILT_AT_UNIX "%s" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_time.h.in
               ${PROJECT_BINARY_DIR}/generated/velko/build_time.h @ONLY)

# A C++ literal of an optional text setting: the text when the variable is defined (even empty),
# std::nullopt when it is not, so a build tells a missing setting from an empty one.
function(velko_optional_text_literal out variable)
  if(DEFINED ${variable})
    set(${out} "std::string_view{R\"velkosetting(${${variable}})velkosetting\"}" PARENT_SCOPE)
  else()
    set(${out} "std::nullopt" PARENT_SCOPE)
  endif()
endfunction()
