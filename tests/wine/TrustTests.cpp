// What Windows makes of a signed Adler32.dll: WinVerifyTrust accepts the
// signed file, refuses a copy with a byte changed after signing and finds
// no signature in the unsigned one; the signer's chain is trusted only while
// the signer's root is in the trusted root store; and the signed DLL loads
// and hashes as the unsigned one does.
//
//   TrustTests.exe FOLDER [GoogleTest flags]
//
// Trust.TheChainIsTrustedWithItsRootInTheStore runs alone, in a process of
// its own (see there), and takes the root out of the store as it ends.
//
// FOLDER holds signed\Adler32.dll, changed\Adler32.dll,
// unsigned\Adler32.dll and root.cer (the throw-away root, DER), as
// tests/wine/signed_module_test.py leaves them.
#include "TestData.h"
#include "WindowsTests.h"

#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string Folder;

std::string InFolder(const std::string& name)
{
    return Folder + "\\" + name;
}

struct Verdict {
    LONG Status = 0;
    // The signer's certificate chain's error bits, or ~0 when there is no
    // signer to ask.
    DWORD ChainStatus = ~0u;
};

Verdict Verify(const std::string& path)
{
    const std::wstring wide(path.begin(), path.end());
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    Verdict verdict;
    verdict.Status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer != nullptr && signer->pChainContext != nullptr)
        verdict.ChainStatus = signer->pChainContext->TrustStatus.dwErrorStatus;
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return verdict;
}

// The throw-away root in the current user's trusted root store while it
// lives, and out of it afterwards, whatever the test did, so that the
// prefix trusts nothing of the test's once it ends. Each change is
// committed at once: the chain engine reads the store anew, from the
// registry, and sees nothing that is not written there.
struct TrustedRoot {
    HCERTSTORE Store = nullptr;
    PCCERT_CONTEXT Added = nullptr;
    bool Committed = false;
    explicit TrustedRoot(const std::string& certificate)
    {
        Store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
        if (Store != nullptr && CertAddEncodedCertificateToStore(
                                    Store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(certificate.data()),
                                    static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_REPLACE_EXISTING, &Added))
            Committed = CertControlStore(Store, 0, CERT_STORE_CTRL_COMMIT, nullptr) != FALSE;
    }
    ~TrustedRoot()
    {
        if (Added != nullptr) {
            CertDeleteCertificateFromStore(Added); // frees the context too
            CertControlStore(Store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
        if (Store != nullptr)
            CertCloseStore(Store, 0);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;
};

TEST(Trust, EachFileGetsItsVerdict)
{
    EXPECT_EQ(Verify(InFolder("signed\\Adler32.dll")).Status, 0) << "the signed DLL was not accepted";
    EXPECT_EQ(Verify(InFolder("changed\\Adler32.dll")).Status, static_cast<LONG>(TRUST_E_BAD_DIGEST));
    EXPECT_EQ(Verify(InFolder("unsigned\\Adler32.dll")).Status, static_cast<LONG>(TRUST_E_NOSIGNATURE));
}

TEST(Trust, TheChainIsNotTrustedWithoutItsRoot)
{
    const DWORD status = Verify(InFolder("signed\\Adler32.dll")).ChainStatus;
    EXPECT_NE(status, 0u) << "the chain was trusted without its root in the store";
    EXPECT_NE(status, ~0u) << "no signer's chain to ask";
    std::printf("chain status without the root in the store: 0x%08lx\n", status);
}

// Run in a process of its own, before any other verification, so that no
// chain engine of the process has read the store before the root is in it.
TEST(Trust, TheChainIsTrustedWithItsRootInTheStore)
{
    const TrustedRoot root(ReadWhole(InFolder("root.cer")));
    ASSERT_NE(root.Added, nullptr) << "the root could not be put into the store: " << GetLastError();
    ASSERT_TRUE(root.Committed) << "the store could not be written: " << GetLastError();
    const Verdict verdict = Verify(InFolder("signed\\Adler32.dll"));
    EXPECT_EQ(verdict.Status, 0);
    EXPECT_EQ(verdict.ChainStatus, 0u);
    std::printf("chain status with the root in the store: 0x%08lx\n", verdict.ChainStatus);
}

TEST(Trust, TheSignedModuleLoadsAndHashes)
{
    const Plugin plugin = LoadPlugin(InFolder("signed\\Adler32.dll").c_str());
    ASSERT_NE(plugin.Module, nullptr);
    ASSERT_NE(plugin.GetHash, nullptr);
    const std::vector<std::uint8_t> data = RandomBytes(10000, TestSeed());
    EXPECT_EQ(DigestOf(plugin.GetHash, WriteTestFile("data.bin", data).c_str()), ZlibDigest(data))
        << SeedTrace(TestSeed());
    FreeLibrary(plugin.Module);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: TrustTests.exe FOLDER [GoogleTest flags]\n");
        return 2;
    }
    Folder = argv[1];
    return RUN_ALL_TESTS();
}
