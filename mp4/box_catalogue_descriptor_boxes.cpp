// 'iods' and 'esds': full boxes holding one descriptor.
#include "mp4/box_catalogue_descriptor_boxes.h"

#include <ostream>

namespace NAlsImf {

using namespace boxio;

namespace {

void ReadDescriptorIn(CBox& box, CBaseStream& s, CBaseDescriptor& d) {
    d.readLimit = box.EndPosition();
    if (!d.Read(s)) Raise(uint32_t(d.lastError));
}

void WriteDescriptor(CBaseStream& s, CBaseDescriptor& d) {
    if (!d.Write(s)) Raise(uint32_t(d.lastError));
}

int64_t SizeDescriptor(CBaseDescriptor& d) {
    int64_t total = d.UpdateSize();
    if (total < 0) Raise(uint32_t(d.lastError));
    return total;
}

}  // namespace

void CObjectDescriptorBox::ReadContent(CBaseStream& s) { ReadDescriptorIn(*this, s, od); }
void CObjectDescriptorBox::WriteContent(CBaseStream& s) { WriteDescriptor(s, od); }
int64_t CObjectDescriptorBox::ContentSize() { return SizeDescriptor(od); }
void CObjectDescriptorBox::DumpContent(std::ostream& out, int indent) { od.DumpFields(out, indent + 1); }

void CESDBox::ReadContent(CBaseStream& s) { ReadDescriptorIn(*this, s, es); }
void CESDBox::WriteContent(CBaseStream& s) { WriteDescriptor(s, es); }
int64_t CESDBox::ContentSize() { return SizeDescriptor(es); }
void CESDBox::DumpContent(std::ostream& out, int indent) { es.DumpFields(out, indent + 1); }

}  // namespace NAlsImf
