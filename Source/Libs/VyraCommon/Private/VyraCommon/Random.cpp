// The random source for file names: MT19937-64 seeded once.
#include <mutex>
#include <random>

#include "VyraCommon/Log.h"

namespace
{
    // Wraps one MT19937-64 engine. NextReal and NextInt hold EngineLock around each draw.
    class FRandom final : public IRandom
    {
    public:
        explicit FRandom(uint32_t Seed) : Engine(Seed) {}

        uint64_t Next() override { return Engine(); }

        double NextReal(double Min, double Max) override
        {
            std::lock_guard<std::mutex> Lock(EngineLock);
            // The value lies in [Min, Max), and the distribution is rebuilt on each call, so no
            // state carries over between draws.
            return std::uniform_real_distribution<double>(Min, Max)(Engine);
        }

        int64_t NextInt(int64_t Min, int64_t Max) override
        {
            std::lock_guard<std::mutex> Lock(EngineLock);
            // Both bounds are inclusive, so NextInt(1, 6) can return 1 and can return 6.
            return std::uniform_int_distribution<int64_t>(Min, Max)(Engine);
        }

    private:
        std::mt19937_64 Engine;
        std::mutex EngineLock;
    };
} // namespace

std::unique_ptr<IRandom> CreateRandom()
{
    std::random_device Device;
    // Only 32 bits from one random_device draw seed the 64-bit engine.
    return std::make_unique<FRandom>(static_cast<uint32_t>(Device()));
}

std::unique_ptr<IRandom> CreateRandom(uint32_t Seed) { return std::make_unique<FRandom>(Seed); }
