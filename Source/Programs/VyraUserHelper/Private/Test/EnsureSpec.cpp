/*
 * Runs each of the four ensure functions once with a true condition and once with a false one. The
 * suite passes only when every call returns its condition's value. A failure adds one summary
 * message and leaves the details to the library's own log. The suite keeps no state, so Run may be
 * repeated.
 */
#include "Test/TestSuite.h"

#include "VyraKV4/VyraKV4.h"

namespace
{
    class FEnsureSpec final : public ITestSuite
    {
    public:
        bool Run(std::vector<std::wstring>& Messages) override
        {
            // Joining the empty wide literal with __FILE__ makes the path a wide string literal,
            // as File needs.
            const wchar_t* const File = L"" __FILE__;
            // Every call is made, whatever the earlier ones returned: each false condition is reported
            // by the library.
            const bool bTrue1 = FKVEnsure::Ensure(Same(1, 1), "1 == 1", File, __LINE__);
            const bool bTrue2 = FKVEnsure::EnsureMsg(Same(1, 1), "1 == 1", File, __LINE__, L"ensureMsg: One is equal to one");
            const bool bTrue3 = FKVEnsure::EnsureAlways(Same(1, 1), "1 == 1", File, __LINE__);
            const bool bTrue4 =
                FKVEnsure::EnsureAlwaysMsg(Same(1, 1), "1 == 1", File, __LINE__, L"ensureAlwaysMsg: One is equal to one");
            const bool bFalse1 = FKVEnsure::Ensure(Same(1, 2), "1 == 2", File, __LINE__);
            const bool bFalse2 =
                FKVEnsure::EnsureMsg(Same(1, 2), "1 == 2", File, __LINE__, L"ensureMsg: One is not equal to two");
            const bool bFalse3 = FKVEnsure::EnsureAlways(Same(1, 2), "1 == 2", File, __LINE__);
            const bool bFalse4 = FKVEnsure::EnsureAlwaysMsg(Same(1, 2), "1 == 2", File, __LINE__,
                                                            L"ensureAlwaysMsg: One is not equal to two");
            // A false condition must yield false, so the four false results are negated.
            const bool bPassed = bTrue1 && bTrue2 && bTrue3 && bTrue4 && !bFalse1 && !bFalse2 && !bFalse3 && !bFalse4;
            if (!bPassed)
                Messages.push_back(L"Ensure tests failed. Please see logs for more information");
            return bPassed;
        }

    private:
        static bool Same(int A, int B) { return A == B; }
    };
} // namespace

std::unique_ptr<ITestSuite> CreateEnsureSpecSuite() { return std::make_unique<FEnsureSpec>(); }
