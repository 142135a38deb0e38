// Linked only into the test build of the program: VYRA_TEST_FAILING_SUITES=n appends n self-test
// suites that fail, so a test can see the failure count reach the exit code; VYRA_TEST_THROWING_SUITE=1
// appends one that throws a C++ exception nothing catches.
#include <cstdlib>
#include <stdexcept>

#include "Application/Application.h"
#include "Test/TestSuite.h"

namespace
{
    class FFailingSuite final : public ITestSuite
    {
    public:
        explicit FFailingSuite(int InNumber) : Number(InNumber) {}
        bool Run(std::vector<std::wstring>& Messages) override
        {
            Messages.push_back(L"Seam suite " + std::to_wstring(Number) + L": Failed");
            return false;
        }

    private:
        int Number;
    };

    class FThrowingSuite final : public ITestSuite
    {
    public:
        bool Run(std::vector<std::wstring>&) override { throw std::runtime_error("seam suite threw"); }
    };

    void AddFailingSuites(std::vector<std::unique_ptr<ITestSuite>>& Suites)
    {
        const char* Count = std::getenv("VYRA_TEST_FAILING_SUITES");
        for (int Number = 1; Count != nullptr && Number <= std::atoi(Count); ++Number)
            Suites.push_back(std::make_unique<FFailingSuite>(Number));
        const char* Throwing = std::getenv("VYRA_TEST_THROWING_SUITE");
        if (Throwing != nullptr && std::atoi(Throwing) == 1)
            Suites.push_back(std::make_unique<FThrowingSuite>());
    }

    const bool bInstalled = (GExtraTestSuitesHook = &AddFailingSuites, true);
} // namespace
