#pragma once
// A reduced map document for the picture matching dialog: a picture and five
// numbered points, nothing else. Marking it modified does nothing, so the misfits
// that the dialog writes into the points' errors stay as written.

#include "model/VelmDoc.h"

#include <string>

namespace velm {

class CVelmDocDummy : public CVelmDoc {
public:
    CVelmDocDummy() { setPassive(true); }

    // Loads the picture at `path` without reading any map document, takes its size
    // as shown (W and H exchanged for orientations 6 and 8) and appends the five
    // seed points. False when the picture cannot be read; no points are seeded then.
    bool LoadAndSeed(const std::string &path);

    // The five seed positions for a picture shown W × H (integer divisions): a
    // pentagon at the same relative places in every picture.
    static void SeedPoints(TiePointSet &points, int W, int H);
};

} // namespace velm
