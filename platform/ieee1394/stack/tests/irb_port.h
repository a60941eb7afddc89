// The test talker's and listener's descriptors carried as ISOCH_DESCRIPTORs in IRBs through the
// test driver: the host's isochronous interface as a driver sees it (tests and benchmarks).
#pragma once

#include <wdm.h>

#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "host_stream.h"
#include "test1394driver.h"

namespace sim::testing {

// Each call fills an IRB on the stack and submits it synchronously, so results are read straight
// from the block. Descriptors differ: the ISOCH_DESCRIPTORs and MDLs made from the caller's
// descriptors stay in resources_ while the stack holds them, so the port must outlive the attached
// buffers. The destructor frees the MDLs and detaches nothing.
class IrbPort final : public sim::testing::IsochPort {
public:
    IrbPort(JmTest1394SubmitIrbFn submit, sim::ieee1394::HostController& host) : submit_(submit), host_(host) {}
    ~IrbPort() override
    {
        for (auto& [h, r] : resources_)
            for (PMDL m : r.mdls)
                if (m) IoFreeMdl(m);
    }

    NTSTATUS allocateResources(const sim::ieee1394::IsochResourceSpec& spec, std::uint64_t* handle) override
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_ALLOCATE_RESOURCES;
        auto& a = irb.u.IsochAllocateResources;
        a.fulSpeed = spec.speedFlags;
        a.fulFlags = spec.flags;
        a.nChannel = spec.channel;
        a.nMaxBytesPerFrame = spec.maxBytesPerFrame;
        a.nNumberOfBuffers = spec.numberOfBuffers;
        a.nMaxBufferSize = spec.maxBufferSize;
        const NTSTATUS s = submit_(&irb);
        *handle = reinterpret_cast<std::uintptr_t>(a.hResource);
        return s;
    }
    NTSTATUS freeResources(std::uint64_t handle) override
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_FREE_RESOURCES;
        irb.u.IsochFreeResources.hResource = reinterpret_cast<HANDLE>(handle);
        return submit_(&irb);
    }
    // The first call for a resource fixes the base and the size of the mirror arrays, so it must
    // cover the caller's whole descriptor array. Later calls may pass a part of it: with 64
    // descriptors attached first, a call with first = base + 16 and count 8 reuses entries 16 to
    // 23.
    NTSTATUS attachBuffers(std::uint64_t resource, sim::ieee1394::IsochDescriptor* first, std::uint32_t count) override
    {
        Resource& r = resources_[resource];
        if (!r.base) {
            r.base = first;
            r.xs.assign(count, ISOCH_DESCRIPTOR{});
            r.mdls.assign(count, nullptr);
        }
        const std::size_t at = static_cast<std::size_t>(first - r.base);
        for (std::uint32_t j = 0; j < count; ++j) {
            sim::ieee1394::IsochDescriptor& d = first[j];
            ISOCH_DESCRIPTOR& x = r.xs[at + j];
            // Kept while it describes the same bytes, as a driver keeps its descriptors' MDLs.
            PMDL& mdl = r.mdls[at + j];
            if (mdl && (MmGetMdlVirtualAddress(mdl) != d.data || MmGetMdlByteCount(mdl) != d.length)) {
                IoFreeMdl(mdl);
                mdl = nullptr;
            }
            // A zero-length descriptor keeps a null MDL, which the destructor skips.
            if (d.length && !mdl) {
                mdl = IoAllocateMdl(d.data, d.length, FALSE, FALSE, nullptr);
                MmBuildMdlForNonPagedPool(mdl);
            }
            x.fulFlags = d.flags;
            x.Mdl = r.mdls[at + j];
            x.ulLength = d.length;
            x.nMaxBytesPerFrame = d.maxBytesPerFrame;
            x.ulSynch = d.synch;
            x.ulTag = d.tag;
            x.Callback = d.callback ? &IrbPort::done : nullptr;
            // Both addresses must stay good until the callback: xs is sized once and not again,
            // and the caller's array has to stay in place.
            x.Context1 = &x;
            x.Context2 = &d;
        }
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_ATTACH_BUFFERS;
        irb.u.IsochAttachBuffers.hResource = reinterpret_cast<HANDLE>(resource);
        irb.u.IsochAttachBuffers.nNumberOfDescriptors = count;
        irb.u.IsochAttachBuffers.pIsochDescriptor = &r.xs[at];
        return submit_(&irb);
    }
    // Needs an earlier attachBuffers on the same resource, since the index is counted from the
    // base stored there.
    NTSTATUS detachBuffers(std::uint64_t resource, sim::ieee1394::IsochDescriptor* first, std::uint32_t count) override
    {
        Resource& r = resources_[resource];
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_DETACH_BUFFERS;
        irb.u.IsochDetachBuffers.hResource = reinterpret_cast<HANDLE>(resource);
        irb.u.IsochDetachBuffers.nNumberOfDescriptors = count;
        irb.u.IsochDetachBuffers.pIsochDescriptor = &r.xs[static_cast<std::size_t>(first - r.base)];
        return submit_(&irb);
    }
    NTSTATUS talk(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime) override
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_TALK;
        irb.u.IsochTalk.hResource = reinterpret_cast<HANDLE>(resource);
        irb.u.IsochTalk.fulFlags = flags;
        // StartTime has a structure type, so the raw 32-bit cycle time is copied over its bytes.
        std::memcpy(&irb.u.IsochTalk.StartTime, &startTime, 4);
        return submit_(&irb);
    }
    NTSTATUS listen(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime) override
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_LISTEN;
        irb.u.IsochListen.hResource = reinterpret_cast<HANDLE>(resource);
        irb.u.IsochListen.fulFlags = flags;
        std::memcpy(&irb.u.IsochListen.StartTime, &startTime, 4);
        return submit_(&irb);
    }
    NTSTATUS stop(std::uint64_t resource, std::uint32_t flags) override
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_STOP;
        irb.u.IsochStop.hResource = reinterpret_cast<HANDLE>(resource);
        irb.u.IsochStop.fulFlags = flags;
        return submit_(&irb);
    }
    // Asked again after each bus reset, as a driver keeps its node id.
    std::uint16_t localNodeAddress() const override
    {
        // Read before the request is sent: if a reset falls between the two, the stored generation
        // is already old and the next call asks again.
        const std::uint32_t generation = host_.generationCount();
        if (generation == nodeGeneration_ && nodeAddress_) return nodeAddress_;
        IRB irb{};
        irb.FunctionNumber = REQUEST_GET_ADDR_FROM_DEVICE_OBJECT;
        irb.u.Get1394AddressFromDeviceObject.fulFlags = USE_LOCAL_NODE;
        // A failure is not cached, so the next call tries again.
        if (!NT_SUCCESS(submit_(&irb))) return 0xFFFF;
        const NODE_ADDRESS a = irb.u.Get1394AddressFromDeviceObject.NodeAddress;
        // Bus number in the upper ten bits, node number in the lower six: bus 0x3FF and node 2
        // give 0xFFC2.
        nodeAddress_ = static_cast<std::uint16_t>(a.NA_Bus_Number << 6 | a.NA_Node_Number);
        nodeGeneration_ = generation;
        return nodeAddress_;
    }
    std::uint64_t lastProcessedCycle() const override { return host_.bus().lastProcessedCycle(); }

    // Static because done gets no port pointer; ports share the counts, so a test zeroes them
    // before it starts its streams.
    static inline std::atomic<int> callbacks{0};
    static inline std::atomic<int> callbacksAtDispatch{0};

private:
    // What the stack may still point to for one resource handle. Entry i of xs and mdls belongs to
    // base[i].
    struct Resource {
        sim::ieee1394::IsochDescriptor* base = nullptr;
        std::vector<ISOCH_DESCRIPTOR> xs;
        std::vector<PMDL> mdls;
    };
    // The stack wrote the time stamp and status; the talker or listener takes it from here.
    static VOID done(PVOID context1, PVOID context2)
    {
        ++callbacks;
        if (KeGetCurrentIrql() == DISPATCH_LEVEL) ++callbacksAtDispatch;
        auto* x = static_cast<PISOCH_DESCRIPTOR>(context1);
        auto* d = static_cast<sim::ieee1394::IsochDescriptor*>(context2);
        std::memcpy(&d->cycleTime, &x->CycleTime, 4);
        d->status = x->status;
        // A length of 32768 with 4096 per frame gives 8 packets; a frame size of 0 gives 0 instead
        // of a division by zero.
        d->packets = d->maxBytesPerFrame ? d->length / d->maxBytesPerFrame : 0;  // receive buffers complete full
        // Not null here: attachBuffers registers done just for descriptors that have a callback.
        d->callback(*d);
    }

    JmTest1394SubmitIrbFn submit_;
    sim::ieee1394::HostController& host_;
    std::map<std::uint64_t, Resource> resources_;
    mutable std::uint16_t nodeAddress_ = 0;
    mutable std::uint32_t nodeGeneration_ = 0;
};

}  // namespace sim::testing
