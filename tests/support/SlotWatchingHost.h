// A test host's request object whose own operations (slots 0 and 3 to 11),
// which the library must never call, report every call they get.
#ifndef PLENK_TESTS_SUPPORT_SLOT_WATCHING_HOST_H
#define PLENK_TESTS_SUPPORT_SLOT_WATCHING_HOST_H

#include "host/TagRequest.h"

class SlotWatchingHost : public CTagRequest {
public:
    virtual ~SlotWatchingHost() = default;

    void HostSlot0() override { HostSlotCalled(0); }
    void HostSlot3() override { HostSlotCalled(3); }
    void HostSlot4() override { HostSlotCalled(4); }
    void HostSlot5() override { HostSlotCalled(5); }
    void HostSlot6() override { HostSlotCalled(6); }
    void HostSlot7() override { HostSlotCalled(7); }
    void HostSlot8() override { HostSlotCalled(8); }
    void HostSlot9() override { HostSlotCalled(9); }
    void HostSlot10() override { HostSlotCalled(10); }
    void HostSlot11() override { HostSlotCalled(11); }

protected:
    virtual void HostSlotCalled(int slot) = 0;
};

#endif
