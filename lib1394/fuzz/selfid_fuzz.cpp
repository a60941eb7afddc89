// libFuzzer target: the self-ID walks of the node scan and of the topology map over random maps.
// The input is the map's quadlets in host order (little-endian bytes), in a buffer of exactly that
// size, so that any read past the map is seen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <lib1394/lib1394.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lib1394;
    const std::size_t quadlets = size / 4 > kTopologyMapQuadlets ? kTopologyMapQuadlets : size / 4;
    std::unique_ptr<ULONG[]> map(new ULONG[quadlets ? quadlets : 1]);
    if (quadlets) std::memcpy(map.get(), data, quadlets * 4);

    C1394SelfIdNode nodes[kMaxNodes];
    ULONG count = 0;
    if (WalkSelfIds(map.get(), ULONG(quadlets), nodes, &count) == 0) {
        if (count > kMaxNodes) __builtin_trap();
        for (ULONG k = 0; k < count; ++k)
            if (nodes[k].phyId > kMaxPhyId) __builtin_trap();
    }
    C1394TopologyMap topology;
    if (BuildTopologyMap(map.get(), ULONG(quadlets), topology) == 0) {
        // The searches the bus makes over the record: the root, the IRM.
        const ULONG n = topology.nodeCount < kMaxNodes ? topology.nodeCount : kMaxNodes;
        volatile ULONG root = 0xFFFF, irm = 0xFFFF;
        for (ULONG i = 0; i < n && root == 0xFFFF; ++i)
            if (topology.nodes[i].parent == 0xFFFF) root = i;
        for (ULONG i = n; i-- > 0 && irm == 0xFFFF;)
            if ((topology.nodes[i].selfId & 0x00400800) == 0x00400800) irm = i;
        for (ULONG i = 0; i < kMaxNodes; ++i)
            if (topology.nodes[i].parent != 0xFFFF && topology.nodes[i].parent > kMaxPhyId) __builtin_trap();
    }
    return 0;
}
