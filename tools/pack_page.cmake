# velko_pack_page(<target> PAGE <dir> LIST <file> OUT <file.cpp> [DEPENDS <targets or files>...])
# Adds <target>, which packs the page folder into <file.cpp> on every build; the packer rewrites the
# source only when a file changed, and a missing page file fails the build.
function(velko_pack_page target)
  cmake_parse_arguments(PACK "" "PAGE;LIST;OUT" "DEPENDS" ${ARGN})
  add_custom_target(${target}
    COMMAND velko_asset_packer --page ${PACK_PAGE} --list ${PACK_LIST} --out ${PACK_OUT}
    BYPRODUCTS ${PACK_OUT}
    DEPENDS velko_asset_packer ${PACK_LIST} ${PACK_DEPENDS}
    COMMENT "Packing ${PACK_PAGE}"
    VERBATIM)
endfunction()
