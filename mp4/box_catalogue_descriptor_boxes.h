// Boxes whose payload is one descriptor: 'iods' (an MP4 initial object
// descriptor) and 'esds' (an ES descriptor). Read fails with the descriptor's
// code (200-203, 4) or with 106 when the box does not end after it.
#pragma once

#include "mp4/box.h"
#include "mp4/descriptors.h"

namespace NAlsImf {

class CObjectDescriptorBox : public CFullBox {
public:
    CObjectDescriptorBox() : CFullBox(FourCC("iods")) {}
    CMp4InitialObjectDescriptor od;

protected:
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override;
    void DumpContent(std::ostream& out, int indent) override;
};

class CESDBox : public CFullBox {
public:
    CESDBox() : CFullBox(FourCC("esds")) {}
    CMp4ES_Descriptor es;

protected:
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override;
    void DumpContent(std::ostream& out, int indent) override;
};

}  // namespace NAlsImf
