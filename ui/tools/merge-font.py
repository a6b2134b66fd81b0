#!/usr/bin/python3
"""Joins the latin-ext subset of the variable font into the latin subset: one variable TTF.

Usage: merge-font.py LATIN.woff2 LATIN_EXT.woff2 OUT.ttf

fontTools' own merger drops the variation tables, so the extra glyphs are moved over by hand with
their outlines, glyph variations, advances and cmap entries. HVAR is dropped so that advances vary
through the glyph variations' phantom points, which then stay right for the added glyphs too.
"""
import sys
from fontTools.ttLib import TTFont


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

    if 'HVAR' in base:
        del base['HVAR']
    base.flavor = None
    base['maxp'].numGlyphs = len(new_order)
    base.save(out_path)


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    merge(sys.argv[1], sys.argv[2], sys.argv[3])
