// The tag host's request interface and exception type, as this library sees them.
//
// A host compiled elsewhere calls through these virtual-table slots, so their
// order is part of the binary contract and must never change:
//   slot 0        the host's own
//   slot 1        IsAttributePresent
//   slot 2        GetAttributeValue
//   slots 3..11   the host's own
//   slot 12       RaiseTagError
//   slot 13       RaiseHostException
// There is deliberately no virtual destructor: under the Itanium C++ ABI it
// would take two slots and move every slot after it.
#ifndef PLENK_HOST_TAG_REQUEST_H
#define PLENK_HOST_TAG_REQUEST_H

// The host throws this by pointer. Its contents are the host's; the library
// only catches the pointer and hands it back. Declared with `class` in the
// global namespace because exceptions match on the encoded type name, and the
// Microsoft ABI encodes `class` and `struct` differently.
class CCFXException {};

class CTagRequest {
public:
    virtual void HostSlot0() = 0;
    virtual int IsAttributePresent(const char* name) = 0;
    virtual const char* GetAttributeValue(const char* name) = 0;
    virtual void HostSlot3() = 0;
    virtual void HostSlot4() = 0;
    virtual void HostSlot5() = 0;
    virtual void HostSlot6() = 0;
    virtual void HostSlot7() = 0;
    virtual void HostSlot8() = 0;
    virtual void HostSlot9() = 0;
    virtual void HostSlot10() = 0;
    virtual void HostSlot11() = 0;
    virtual void RaiseTagError(const char* error, const char* detail) = 0;
    virtual void RaiseHostException(CCFXException* exception) = 0;

protected:
    // Only the host creates and destroys requests.
    CTagRequest() = default;
    ~CTagRequest() = default;
};

#endif
