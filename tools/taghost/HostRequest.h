// The base of a host's request object: the host's own operations, which the
// library never calls, filled with nothing, so that a host writes only the four
// operations the library uses.
#ifndef PLENK_TOOLS_TAGHOST_HOST_REQUEST_H
#define PLENK_TOOLS_TAGHOST_HOST_REQUEST_H

#include "host/TagRequest.h"

class HostRequest : public CTagRequest {
public:
    virtual ~HostRequest() = default;

    void HostSlot0() override {}
    void HostSlot3() override {}
    void HostSlot4() override {}
    void HostSlot5() override {}
    void HostSlot6() override {}
    void HostSlot7() override {}
    void HostSlot8() override {}
    void HostSlot9() override {}
    void HostSlot10() override {}
    void HostSlot11() override {}
};

#endif
