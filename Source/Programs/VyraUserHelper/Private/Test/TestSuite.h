#pragma once
// The built-in self tests run by the "runTests" switch: each suite appends a message per failed case
// and reports whether all of its cases passed.

#include <memory>
#include <string>
#include <vector>

class ITestSuite
{
public:
    virtual ~ITestSuite() = default;
    virtual bool Run(std::vector<std::wstring>& Messages) = 0;
};

class URIParser;

// The links of the platform's scheme through the application's parser.
std::unique_ptr<ITestSuite> CreateURIParserTestSuite(const URIParser& Parser);
// Every code point from 0 to 0x10FFFF through the helper's UTF-8 encoder and back.
std::unique_ptr<ITestSuite> CreateCharacterUTF8EncodeTestSuite();
// StringHelper::StrFind, case-insensitive then case-sensitive.
std::unique_ptr<ITestSuite> CreateStrFindTestSuite();
// The four ensure functions of the core-services library, with true and with false conditions.
std::unique_ptr<ITestSuite> CreateEnsureSpecSuite();
