// The bus on its own: which device an address reaches when devices share a page, what
// unclaimed registers hold, a device attached again at its base, and callables of any size.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "bus.h"
#include "machine.h"

namespace {

struct Probe {
    const char* name;
    uintptr_t address;
    uint32_t width;
    uint32_t want; // what a read gives after the writes of the test
};

TEST(Bus, AddressesReachTheirDeviceOrTheRegisterFile) {
    sim::Machine machine;
    sim::Bus& bus = machine.bus();
    // Two small devices in one 1 KB page, one spanning several pages, registers around them.
    bus.attach(
        0x40010000,
        0x40,
        sim::BusDevice{
            [](uint32_t offset, uint32_t) { return 0xA0000000u | offset; },
            [](uint32_t, uint32_t, uint32_t) {}});
    bus.attach(
        0x40010100,
        0x40,
        sim::BusDevice{
            [](uint32_t offset, uint32_t) { return 0xB0000000u | offset; },
            [](uint32_t, uint32_t, uint32_t) {}});
    uint32_t last_write = 0;
    bus.attach(
        0x40020000,
        0x1800,
        sim::BusDevice{
            [](uint32_t offset, uint32_t) { return 0xC0000000u | offset; },
            [&](uint32_t offset, uint32_t, uint32_t value) { last_write = offset ^ value; }});
    bus.write(0x40010080, 4, 0x12345678); // between the two small devices: a plain register
    bus.write(0x40021004, 4, 0x55);       // inside the large device
    bus.write(0x50000002, 1, 0x9A);       // a byte of an unclaimed word
    EXPECT_EQ(last_write, 0x1004u ^ 0x55u);
    const Probe probes[] = {
        {"first small device", 0x4001003C, 4, 0xA000003C},
        {"second small device", 0x40010104, 4, 0xB0000004},
        {"register between them", 0x40010080, 4, 0x12345678},
        {"just past the second", 0x40010140, 4, 0},
        {"last page of the large one", 0x400217FC, 4, 0xC00017FC},
        {"past the large one", 0x40021800, 4, 0},
        {"one byte of a stored word", 0x50000002, 1, 0x9A},
        {"the whole stored word", 0x50000000, 4, 0x009A0000},
        {"never touched", 0x60000000, 4, 0},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(bus.read(p.address, p.width), p.want) << p.name;
}

TEST(Bus, ADeviceAttachedAgainAtItsBaseReplacesTheEarlierOne) {
    sim::Machine machine;
    sim::Bus& bus = machine.bus();
    auto device = [](uint32_t tag) {
        return sim::BusDevice{
            [tag](uint32_t, uint32_t) { return tag; }, [](uint32_t, uint32_t, uint32_t) {}};
    };
    bus.attach(0x40030000, 0x800, device(1));
    bus.attach(0x40030000, 0x800, device(2));
    EXPECT_EQ(bus.read(0x40030000, 4), 2u);
    EXPECT_EQ(bus.read(0x400307FC, 4), 2u);
}

TEST(Bus, DevicesMayCaptureAnything) {
    sim::Machine machine;
    sim::Bus& bus = machine.bus();
    // Larger than the callable keeps in place, and owning: it lives as long as the device.
    std::array<uint32_t, 32> table{};
    table[5] = 77;
    auto shared = std::make_shared<std::string>("kept");
    std::weak_ptr<std::string> watch = shared;
    bus.attach(
        0x40040000,
        0x400,
        sim::BusDevice{
            [table, shared](uint32_t offset, uint32_t) {
                return table[offset / 4] + (uint32_t)shared->size();
            },
            [](uint32_t, uint32_t, uint32_t) {}});
    shared.reset();
    EXPECT_EQ(bus.read(0x40040014, 4), 81u);
    EXPECT_FALSE(watch.expired());
}

// A page's count moves with every write that reaches it, to a device or to the register file,
// and with nothing else: not reads, not writes to the page next to it.
TEST(Bus, PageWritesCountWhatReachesThatPage) {
    sim::Machine machine;
    sim::Bus& bus = machine.bus();
    bus.attach(
        0x40030000,
        0x400,
        sim::BusDevice{[](uint32_t, uint32_t) { return 0u; }, [](uint32_t, uint32_t, uint32_t) {}});
    const uint64_t& device_page = bus.page_writes(0x40030010);
    const uint64_t& register_page = bus.page_writes(0x40030400);
    const uint64_t device_before = device_page, register_before = register_page;
    bus.write(0x40030004, 4, 1);
    bus.write(0x400303FC, 1, 2);
    bus.read(0x40030004, 4);
    bus.write(0x40030408, 4, 3);
    bus.store(0x40030410, 2, 4);
    bus.read(0x40030408, 4);
    bus.stored(0x40030410, 4);
    EXPECT_EQ(device_page - device_before, 2u);
    EXPECT_EQ(register_page - register_before, 2u);
    EXPECT_EQ(&bus.page_writes(0x400303FC), &device_page);
}

} // namespace
