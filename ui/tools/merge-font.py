#!/usr/bin/python3
"""Joins the latin-ext subset of the variable font into the latin subset: one variable TTF.

Usage: merge-font.py LATIN.woff2 LATIN_EXT.woff2 OUT.ttf

fontTools' own merger drops the variation tables, so the extra glyphs are moved over by hand with
their outlines, glyph variations, advances, advance variations (HVAR) and cmap entries. HVAR must
cover every glyph: without it FreeType and HarfBuzz load and vary each glyph's outline just to learn
its advance, which made the page's first text layout some 150 ms slower.
"""
import sys
from fontTools.ttLib import TTFont


def merge_advance_variations(base_hvar, extra_hvar, added):
    """Appends the extra font's advance deltas of the added glyphs as one more item set."""
    base_store, extra_store = base_hvar.VarStore, extra_hvar.VarStore
    regions = base_store.VarRegionList.Region

    def region_key(region):
        return tuple((axis.StartCoord, axis.PeakCoord, axis.EndCoord) for axis in region.VarRegionAxis)

    known = {region_key(region): index for index, region in enumerate(regions)}
    region_map = []
    for region in extra_store.VarRegionList.Region:
        key = region_key(region)
        if key not in known:
            known[key] = len(regions)
            regions.append(region)
        region_map.append(known[key])
    base_store.VarRegionList.RegionCount = len(regions)

    outer_base = len(base_store.VarData)
    for data in extra_store.VarData:
        data.VarRegionIndex = [region_map[index] for index in data.VarRegionIndex]
        base_store.VarData.append(data)
    base_store.VarDataCount = len(base_store.VarData)

    extra_map = extra_hvar.AdvWidthMap.mapping
    for name in added:
        index = extra_map[name]
        base_hvar.AdvWidthMap.mapping[name] = ((outer_base + (index >> 16)) << 16) | (index & 0xFFFF)


def merge(base_path, extra_path, out_path):
    base = TTFont(base_path)
    extra = TTFont(extra_path)
    order = base.getGlyphOrder()
    known = set(order)
    added = [name for name in extra.getGlyphOrder() if name not in known]

    # Components of added composites must travel with them.
    pending = list(added)
    while pending:
        glyph = extra['glyf'][pending.pop()]
        if glyph.isComposite():
            for component in glyph.components:
                if component.glyphName not in known and component.glyphName not in added:
                    added.append(component.glyphName)
                    pending.append(component.glyphName)

    new_order = order + added
    base_glyf = base['glyf']
    extra_glyf = extra['glyf']
    extra_gvar = extra['gvar'].variations
    for name in added:
        base_glyf.glyphs[name] = extra_glyf[name]
        base['hmtx'].metrics[name] = extra['hmtx'].metrics[name]
        base['gvar'].variations[name] = extra_gvar.get(name, [])
    base_glyf.glyphOrder = new_order
    base.setGlyphOrder(new_order)

    for table in base['cmap'].tables:
        if not table.isUnicode():
            continue
        for code, name in extra.getBestCmap().items():
            if code not in table.cmap and (table.format != 4 or code <= 0xFFFF):
                table.cmap[code] = name

    merge_advance_variations(base['HVAR'].table, extra['HVAR'].table, added)
    base.flavor = None
    base['maxp'].numGlyphs = len(new_order)
    base.save(out_path)


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    merge(sys.argv[1], sys.argv[2], sys.argv[3])
