// The allocation of the clipboard's file block, replaceable so that a test can make it fail.
#pragma once

#include <windows.h>

namespace pictrim {

using DropBlockAllocator = HGLOBAL(WINAPI*)(UINT flags, SIZE_T bytes);
extern DropBlockAllocator AllocateDropBlock;  // GlobalAlloc

}  // namespace pictrim
