// pixmill.h: the image-processing library, all of its public face.
#pragma once
#include <pixmill/types.h>
#include <pixmill/defines.h>
#include <pixmill/iaerror.h>
#include <pixmill/shros.h>
#include <pixmill/bitcount.h>
#include <pixmill/shrrast.h>
#include <pixmill/frames.h>
