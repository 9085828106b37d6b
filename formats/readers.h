// The picture readers, by the class names under which the registry knows them.
#pragma once

#include "picture.h"

namespace pictrim {

extern const PictureReader MetafileReader;    // TMetafile: wmf, emf (through GDI in the Windows program)
extern const PictureReader IconReader;        // TIcon: ico
extern const PictureReader BitmapReader;      // TBitmap: bmp, rle, dib
extern const PictureReader JPEGImageReader;   // TJPEGImage: jpeg, jpg, jfif, jpe
extern const PictureReader PNGObjectReader;   // TPNGObject: png (older registration)
extern const PictureReader GIFImageReader;    // TGIFImage: gif (older registration)
extern const PictureReader Jpeg2000Reader;    // TJpeg2000Bitmap: jp2, j2k, jpc
extern const PictureReader TargaReader;       // TTargaGraphic: tga, win, vst, vda, icb
extern const PictureReader TIFFReader;        // TTIFFGraphic: tiff, tif, fax
extern const PictureReader EPSReader;         // TEPSGraphic: eps
extern const PictureReader PCXReader;         // TPCXGraphic: pcx, pcc, scr
extern const PictureReader RLAReader;         // TRLAGraphic: rla, rpf
extern const PictureReader SGIReader;         // TSGIGraphic: sgi, rgb, rgba, bw
extern const PictureReader PSDReader;         // TPSDGraphic: psd, pdd
extern const PictureReader PPMReader;         // TPPMGraphic: ppm, pgm, pbm
extern const PictureReader AutodeskReader;    // TAutodeskGraphic: cel, pic
extern const PictureReader PCDReader;         // TPCDGraphic: pcd
extern const PictureReader GIFGraphicReader;  // TGIFGraphic: gif
extern const PictureReader CUTReader;         // TCUTGraphic: cut
extern const PictureReader PSPReader;         // TPSPGraphic: psp
extern const PictureReader PNGGraphicReader;  // TPNGGraphic: png
extern const PictureReader HEIFReader;        // THEIFGraphic: heic, heif, hif
extern const PictureReader AVIFReader;        // TAVIFGraphic: avif
extern const PictureReader WebPReader;        // TWebPGraphic: webp

}  // namespace pictrim
