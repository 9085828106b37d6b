// The picture-type registry: which extensions are pictures, and which format reads each.
#pragma once

#include <string>

#include "picture.h"

namespace pictrim {

// Appends an entry; the extension (without its dot) is stored lower-cased. An entry points at the
// format whose reader reads files of its extension.
void RegisterPictureType(const std::string& extension, const std::string& description,
                         const PictureFormat* format);

// Registers the built-in picture types in their fixed order. Called once at start-up, before
// anything reads the registry; later calls do nothing.
void RegisterPictureTypes();

// The all-pictures filter text: "All (*.png;...)|*.png;...|<description> (*.png)|*.png|...".
std::string PictureFilterText();

// The newest entry's format for the extension (without its dot, any case), or nullptr.
const PictureFormat* FindPictureReader(const std::string& extension);

// The picture test: the path's extension (dot included, A-Z lower-cased) occurs somewhere in the
// lower-cased filter text.
bool IsPictureFile(const std::string& path);

}  // namespace pictrim
