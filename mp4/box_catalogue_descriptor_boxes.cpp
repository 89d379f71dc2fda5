// 'iods' and 'esds': full boxes holding one descriptor.
#include "mp4/box_catalogue_descriptor_boxes.h"

namespace NAlsImf {

void CObjectDescriptorBox::VisitFields(FieldVisitor& v) { v.Descriptor(od); }

void CESDBox::VisitFields(FieldVisitor& v) { v.Descriptor(es); }

}  // namespace NAlsImf
