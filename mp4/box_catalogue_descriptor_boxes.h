// Boxes whose payload is one descriptor: 'iods' (an MP4 initial object
// descriptor) and 'esds' (an ES descriptor). Read fails with the descriptor's
// code or with kBadBoxEnd when the box does not end after it.
#pragma once

#include "mp4/box.h"
#include "mp4/descriptors.h"

namespace NAlsImf {

class CObjectDescriptorBox : public CFullBox {
public:
    CObjectDescriptorBox() : CFullBox(FourCC("iods")) {}
    CMp4InitialObjectDescriptor od;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CESDBox : public CFullBox {
public:
    CESDBox() : CFullBox(FourCC("esds")) {}
    CMp4ES_Descriptor es;

protected:
    void VisitFields(FieldVisitor& v) override;
};

}  // namespace NAlsImf
