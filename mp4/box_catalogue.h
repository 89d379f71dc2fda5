// Every box class of the NAlsImf library (one include for users of the library).
#pragma once

#include "mp4/box.h"
#include "mp4/box_catalogue_descriptor_boxes.h"
#include "mp4/box_catalogue_meta.h"
#include "mp4/box_catalogue_movie.h"
#include "mp4/box_catalogue_sample_entry.h"
#include "mp4/box_catalogue_sample_table.h"
#include "mp4/box_reader.h"
#include "mp4/descriptors.h"
