// img_probe.cpp: the probes krel_get_im_format tries, in order.
#include "imgfmt.h"

const image_probe image_probe_table[4] = {
    {tiff_probe, IMG_TIFF},
    {pcx_probe, IMG_PCX},
    {dcx_probe, IMG_DCX},
    {bmp_probe, IMG_BMP},
};
