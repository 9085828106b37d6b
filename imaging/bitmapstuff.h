// The picture-processing core: working bitmaps and fitting, the resampler, borders and frames.
#pragma once

#include "bitmap.h"
#include "errors.h"
#include "frames.h"
#include "resample.h"
