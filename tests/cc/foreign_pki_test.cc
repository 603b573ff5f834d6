// Every GOST R 34.10-2012 parameter set against two independent implementations of the same
// standards: the openssl command with its GOST engine (all twelve sets) and GnuTLS's certtool
// (the four its Debian build offers). Debian packages: openssl, libengine-gost-openssl,
// gnutls-bin; scripts/deps installs them. Without a tool its rows are skipped and say why.
//  - Their PKI in our hands: an authority, a user and an operator made entirely with the tool.
//    The user's and the operator's keys (the tool's own PKCS#8 form) and certificates run the key
//    life through the adapter: a signature the other verifies, encryption both ways, and a
//    renewal whose new request follows the user's parameter set and which the tool certifies.
//  - Ours in theirs: the tool verifies the chain our authority issues with the set, the request,
//    reads our secret key, and (openssl) verifies a signature our library made over data; our
//    key written again by the tool (without our attributes) still signs, its UID, key number
//    and validity taken from the certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "documents.h"
#include "host_engine.h"
#include "key_sets.h"
#include "support.h"
#include "vornak2.h"

namespace cctest {
namespace {

namespace fs = std::filesystem;
using vornak2::testing::HostEngine;
using vornak2::testing::RunAuthorityTool;
using vornak2::testing::TestRoot;
using vornak2::testing::UserKeys;

// One parameter set: our name, openssl's algorithm and paramset, GnuTLS's curve (none: GnuTLS
// does not offer the set).
struct Set {
  const char* name;
  const char* opensslAlgorithm;
  const char* opensslParamset;
  const char* gnutlsCurve;
};
constexpr Set kSets[] = {
    {"tc26-256-A", "gost2012_256", "TCA", nullptr},
    {"tc26-256-B", "gost2012_256", "TCB", "TC26-256-B"},
    {"tc26-256-C", "gost2012_256", "TCC", nullptr},
    {"tc26-256-D", "gost2012_256", "TCD", nullptr},
    {"cryptopro-A", "gost2012_256", "A", "CryptoPro-A"},
    {"cryptopro-B", "gost2012_256", "B", nullptr},
    {"cryptopro-C", "gost2012_256", "C", nullptr},
    {"cryptopro-XchA", "gost2012_256", "XA", "CryptoPro-XchA"},
    {"cryptopro-XchB", "gost2012_256", "XB", nullptr},
    {"tc26-512-A", "gost2012_512", "A", "TC26-512-A"},
    {"tc26-512-B", "gost2012_512", "B", nullptr},
    {"tc26-512-C", "gost2012_512", "C", nullptr},
};

bool Is512(const Set& set) {
  return std::string(set.opensslAlgorithm) == "gost2012_512";
}

// A tool in a scratch directory: the commands that make keys, requests and certificates and
// check ours. Names of files are relative to the directory.
class Tool {
 public:
  virtual ~Tool() = default;
  // Why the tool cannot run here, or empty.
  virtual std::string Missing() = 0;
  // A key of the set in `key` and its request for the subject CN=uid, serialNumber=number.
  virtual bool Request(const Set& set, const std::string& key, const std::string& request,
                       const std::string& uid, int number) = 0;
  // A self-signed authority certificate for a new key of the set.
  virtual bool Authority(const Set& set, const std::string& key, const std::string& cert,
                         const std::string& uid, int number) = 0;
  // Certifies a request (the subject copied from it) as an end entity's certificate.
  virtual bool Certify(const std::string& request, const std::string& caCert,
                       const std::string& caKey, const std::string& cert) = 0;
  virtual bool VerifyChain(const std::string& caCert, const std::string& cert) = 0;
  virtual bool VerifyRequest(const std::string& request) = 0;
  virtual bool ReadKey(const std::string& key) = 0;
  // Writes a secret key again as the tool writes an unencrypted PKCS#8 key (our attributes go).
  virtual bool Rewrite(const std::string& key, const std::string& out) = 0;
  // Verifies a signature (s || r, as the tools write it) of a file's contents with the public key
  // of a certificate; false when the tool cannot check raw signatures.
  virtual bool CanVerifySignatures() const { return false; }
  virtual bool VerifySignature(const Set&, const std::string& /*cert*/, const std::string& /*data*/,
                               const std::string& /*sig*/) {
    return false;
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  const std::string& log() const { return log_; }

 protected:
  // Runs a shell command in the scratch directory; its output in log().
  bool Sh(const std::string& command) {
    const std::string out = Path("log");
    const std::string cmd =
        "cd " + Quote(dir_.path()) + " && " + command + " >" + Quote(out) + " 2>&1 </dev/null";
    const int status = std::system(cmd.c_str());
    log_ = "'" + command + "': " + Slurp(out);
    return status == 0;
  }

  TempDir dir_;
  std::string log_;
};

class OpenSslTool : public Tool {
 public:
  OpenSslTool() {
    Spill(Path("openssl.cnf"),
          "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
          "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
          "default_algorithms = ALL\n");
    Spill(Path("user.ext"), "keyUsage=critical,digitalSignature,keyEncipherment,keyAgreement\n");
  }
  std::string Missing() override {
    if (!Ssl("engine gost -t") || log_.find("available") == std::string::npos)
      return "openssl with the GOST engine is not installed (Debian packages: openssl "
             "libengine-gost-openssl): " +
             log_;
    return "";
  }
  bool Request(const Set& set, const std::string& key, const std::string& request,
               const std::string& uid, int number) override {
    return Ssl(std::string("req -new -newkey ") + set.opensslAlgorithm +
               " -pkeyopt paramset:" + set.opensslParamset + " -nodes -keyout " + key + " -out " +
               request + " -subj /CN=" + uid + "/serialNumber=" + std::to_string(number) + Md(set));
  }
  bool Authority(const Set& set, const std::string& key, const std::string& cert,
                 const std::string& uid, int number) override {
    return Ssl(std::string("req -x509 -newkey ") + set.opensslAlgorithm +
               " -pkeyopt paramset:" + set.opensslParamset + " -nodes -keyout " + key + " -out " +
               cert + " -days 30 -subj /CN=" + uid + "/serialNumber=" + std::to_string(number) +
               " -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign" +
               Md(set));
  }
  bool Certify(const std::string& request, const std::string& caCert, const std::string& caKey,
               const std::string& cert) override {
    // The digest follows the authority's key.
    return Ssl("x509 -req -in " + Quote(request) + " -CA " + caCert + " -CAkey " + caKey +
               " -set_serial " + std::to_string(++serial_) + " -days 10 -extfile user.ext -out " +
               cert);
  }
  bool VerifyChain(const std::string& caCert, const std::string& cert) override {
    return Ssl("verify -CAfile " + Quote(caCert) + " " + Quote(cert)) &&
           log_.find(": OK") != std::string::npos;
  }
  bool VerifyRequest(const std::string& request) override {
    return Ssl("req -verify -noout -in " + Quote(request)) &&
           log_.find("verify OK") != std::string::npos;
  }
  bool ReadKey(const std::string& key) override {
    return Ssl("pkey -noout -text -in " + Quote(key)) &&
           log_.find("Private key") != std::string::npos;
  }
  bool Rewrite(const std::string& key, const std::string& out) override {
    return Ssl("pkcs8 -topk8 -nocrypt -in " + Quote(key) + " -out " + Quote(out));
  }
  bool CanVerifySignatures() const override { return true; }
  bool VerifySignature(const Set& set, const std::string& cert, const std::string& data,
                       const std::string& sig) override {
    return Ssl("x509 -in " + Quote(cert) + " -noout -pubkey -out pub.pem") &&
           Ssl("dgst" + Md(set) + " -verify pub.pem -signature " + Quote(sig) + " " + Quote(data));
  }

 private:
  bool Ssl(const std::string& args) {
    return Sh("OPENSSL_CONF=" + Quote(Path("openssl.cnf")) + " openssl " + args);
  }
  static std::string Md(const Set& set) {
    return Is512(set) ? " -md_gost12_512" : " -md_gost12_256";
  }
  int serial_ = 100;
};

class CerttoolTool : public Tool {
 public:
  CerttoolTool() {
    Spill(Path("user.tmpl"), "expiration_days = 10\nsigning_key\nencryption_key\nkey_agreement\n");
  }
  std::string Missing() override {
    if (!Sh("certtool --version")) return "GnuTLS's certtool is not installed (Debian: gnutls-bin)";
    return "";
  }
  bool Request(const Set& set, const std::string& key, const std::string& request,
               const std::string& uid, int number) override {
    Spill(Path("req.tmpl"), Dn(uid, number));
    return NewKey(set, key) && Sh("certtool --generate-request --load-privkey " + key +
                                  " --template req.tmpl --no-text --outfile " + request);
  }
  bool Authority(const Set& set, const std::string& key, const std::string& cert,
                 const std::string& uid, int number) override {
    Spill(Path("ca.tmpl"), Dn(uid, number) +
                               "ca\ncert_signing_key\ncrl_signing_key\nexpiration_days = 30\n"
                               "serial = 1\n");
    return NewKey(set, key) && Sh("certtool --generate-self-signed --load-privkey " + key +
                                  " --template ca.tmpl --no-text --outfile " + cert);
  }
  bool Certify(const std::string& request, const std::string& caCert, const std::string& caKey,
               const std::string& cert) override {
    return Sh("certtool --generate-certificate --load-request " + Quote(request) +
              " --load-ca-certificate " + caCert + " --load-ca-privkey " + caKey +
              " --template user.tmpl --no-text --outfile " + cert);
  }
  bool VerifyChain(const std::string& caCert, const std::string& cert) override {
    return Sh("certtool --verify --load-ca-certificate " + Quote(caCert) + " --infile " +
              Quote(cert)) &&
           log_.find("Chain verification output: Verified") != std::string::npos;
  }
  bool VerifyRequest(const std::string& request) override {
    return Sh("certtool --crq-info --infile " + Quote(request)) &&
           log_.find("Self signature: verified") != std::string::npos;
  }
  bool ReadKey(const std::string& key) override {
    return Sh("certtool --key-info --infile " + Quote(key));
  }
  bool Rewrite(const std::string& key, const std::string& out) override {
    return Sh("certtool --key-info --to-p8 --password '' --no-text --infile " + Quote(key) +
              " --outfile " + Quote(out));
  }

 private:
  bool NewKey(const Set& set, const std::string& key) {
    return Sh(std::string("certtool --generate-privkey --key-type=") +
              (Is512(set) ? "gost12-512" : "gost12-256") + " --curve=" + set.gnutlsCurve +
              " --no-text --outfile " + key);
  }
  static std::string Dn(const std::string& uid, int number) {
    return "dn = \"CN=" + uid + ",serialNumber=" + std::to_string(number) + "\"\n";
  }
};

struct Row {
  const char* tool;  // "openssl" or "certtool"
  Set set;
};

// How a row shows in test names and messages.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.tool << " " << row.set.name;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Set& s : kSets) rows.push_back({"openssl", s});
  for (const Set& s : kSets)
    if (s.gnutlsCurve != nullptr) rows.push_back({"certtool", s});
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = std::string(info.param.tool) + "_" + info.param.set.name;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

class ForeignPki : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (std::string(GetParam().tool) == "openssl")
      tool_ = std::make_unique<OpenSslTool>();
    else
      tool_ = std::make_unique<CerttoolTool>();
    if (const std::string why = tool_->Missing(); !why.empty()) GTEST_SKIP() << why;
  }
  const Set& set() const { return GetParam().set; }
  std::unique_ptr<Tool> tool_;
};

// A key set laid out for a certificate and key the tool made: CreateDirStructure with the
// authority's certificate, the key copied as sec/N.sec, a random-state file.
UserKeys KeySet(const std::string& name, const std::string& uid, const std::string& cert,
                const std::string& caCert, const std::string& key, int number,
                std::unique_ptr<HostEngine>& engine) {
  TestRoot& root = TestRoot::Get();
  UserKeys u;
  u.name = name;
  u.uid = uid;
  u.dir = root.dir() + name + "/";
  u.secretDir = u.dir + "sec/";
  u.certDir = u.dir + "crt/";
  u.certFile = u.dir + "self.crt";
  u.randomFile = u.dir + "@rand";
  engine = std::make_unique<HostEngine>(root, u);
  EXPECT_EQ(CreateDirStructure(engine->get(), cert.c_str(), caCert.c_str()), 0) << name;
  fs::copy_file(key, u.secretDir + std::to_string(number) + ".sec");
  std::mt19937 rng(7);
  const auto seed = RandomBytes(512, rng);
  Spill(u.randomFile, std::string(seed.begin(), seed.end()));
  return u;
}

void Install(const HostEngine& engine, const std::string& cert) {
  const std::string copy = cert + ".incoming";
  fs::copy_file(cert, copy, fs::copy_options::overwrite_existing);
  EXPECT_EQ(IncludePublicKey(engine.get(), copy.c_str()), 0) << cert;
}

// `from` encrypts for the recipients (UIDs separated by ";"); each of `readers` decrypts.
void EncryptsTo(const HostEngine& from, const std::string& recipients,
                std::initializer_list<const HostEngine*> readers) {
  const std::string plain = "for " + recipients + " only";
  std::vector<char> sealed(
      plain.size() + static_cast<std::size_t>(GetMaxAdditionEx(from.get(), recipients.c_str())));
  std::copy(plain.begin(), plain.end(), sealed.begin());
  std::int32_t sealedSize = static_cast<std::int32_t>(plain.size());
  ASSERT_EQ(EncodeData(from.get(), sealed.data(), &sealedSize, recipients.c_str()), 0)
      << recipients;
  for (const HostEngine* reader : readers) {
    std::vector<char> buffer(sealed);
    std::int32_t size = sealedSize;
    ASSERT_EQ(DecodeData(reader->get(), buffer.data(), &size, nullptr), 0) << recipients;
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), plain);
  }
}

// The tool's authority, user and operator, their files used by us through the key life.
TEST_P(ForeignPki, TheirKeysAndCertificatesRunTheKeyLife) {
  const Set& s = set();
  static int run = 0;
  const std::string tag = std::to_string(++run);
  const std::string caUid = "FC" + tag + ".1", userUid = "FU" + tag + ".5",
                    opUid = "FO" + tag + ".6";
  Tool& t = *tool_;
  ASSERT_TRUE(t.Authority(s, "ca.key", "ca.crt", caUid, 3)) << t.log();
  ASSERT_TRUE(t.Request(s, "user.key", "user.pub", userUid, 5)) << t.log();
  ASSERT_TRUE(t.Certify(t.Path("user.pub"), "ca.crt", "ca.key", "user.crt")) << t.log();
  ASSERT_TRUE(t.Request(s, "op.key", "op.pub", opUid, 6)) << t.log();
  ASSERT_TRUE(t.Certify(t.Path("op.pub"), "ca.crt", "ca.key", "op.crt")) << t.log();
  for (const char* file : {"ca.crt", "user.crt", "user.key"})
    EXPECT_LE(Slurp(t.Path(file)).size(), std::size_t{CC_MAX_TEXT}) << file;

  std::unique_ptr<HostEngine> user, op;
  KeySet("fp" + tag + "_user", userUid, t.Path("user.crt"), t.Path("ca.crt"), t.Path("user.key"), 5,
         user);
  KeySet("fp" + tag + "_op", opUid, t.Path("op.crt"), t.Path("ca.crt"), t.Path("op.key"), 6, op);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(user->Uid(), userUid);
  Install(*user, t.Path("op.crt"));
  Install(*op, t.Path("user.crt"));

  // Signatures with their keys, verified with their certificates, the validity check on.
  const std::string data = "signed with a key made by " + std::string(GetParam().tool);
  const auto signature = user->Sign(data);
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(signature.size(), 32u + (Is512(s) ? 128u : 64u));
  std::string signer;
  EXPECT_EQ(op->Verify(data, signature, &signer), 0);
  EXPECT_EQ(signer, userUid);
  EXPECT_NE(op->Verify(data + ".", signature), 0);
  // Encryption both ways and for both at once: each of their keys decrypts.
  EncryptsTo(*op, userUid, {user.get()});
  EncryptsTo(*user, opUid, {op.get()});
  EncryptsTo(*op, userUid + ";" + opUid, {user.get(), op.get()});

  // A renewal: the new key follows the user's parameter set, the tool certifies its request,
  // the operator answers with the certificate, and the new key signs.
  const std::string renewal = TestRoot::Get().dir() + "fp" + tag + "_renewal/";
  fs::create_directories(renewal);
  SetRemoteGeneratePath(user->get(), renewal.c_str());
  std::string start(static_cast<std::size_t>(GetMaxPublicKeyTransferSize(user->get())) + 1, '\0');
  ASSERT_EQ(RemoteGenerateStart(user->get(), start.data()), 0);
  const std::string inbox = TestRoot::Get().dir() + "fp" + tag + "_inbox/";
  fs::create_directories(inbox);
  ASSERT_EQ(SavePublicKeyFromTransfer(op->get(), inbox.c_str(), start.c_str()), 0);
  const std::string request = inbox + userUid.back() + ".pub";  // named after the UID
  cc::PublicDocument newRequest;
  ASSERT_EQ(cc::ParsePublicDocument(Slurp(request), newRequest), 0) << Slurp(request);
  EXPECT_EQ(cc::CurveName(newRequest.curve), s.name) << "the new key follows the current one";
  EXPECT_EQ(newRequest.keyNumber, 6);
  ASSERT_TRUE(t.VerifyRequest(request)) << t.log();
  const std::string renewed = userUid.back() + std::string(".crt");  // the name the finish wants
  ASSERT_TRUE(t.Certify(request, "ca.crt", "ca.key", renewed)) << t.log();
  const auto answer = op->TransferOfFile(t.Path(renewed));
  ASSERT_EQ(answer.code, 0);
  ASSERT_EQ(RemoteGenerateFinish(user->get(), answer.text.c_str()), 0);
  ASSERT_EQ(IncludePublicKeyTransfer(op->get(), answer.text.c_str()), 0);
  const auto renewedSignature = user->Sign(data);
  ASSERT_FALSE(renewedSignature.empty());
  EXPECT_EQ(op->Verify(data, renewedSignature, &signer), 0);
  EncryptsTo(*op, userUid, {user.get()});
}

// What our authority and library write with the set, read and verified by the tool.
TEST_P(ForeignPki, TheyVerifyOurCertificatesRequestsKeysAndSignatures) {
  const Set& s = set();
  Tool& t = *tool_;
  const std::string d = t.Path("ours") + "/";
  ASSERT_EQ(RunAuthorityTool({"create-authority", "--dir", d + "ca", "--uid", "OC.1",
                              "--key-number", "2", "--curve", s.name}),
            0);
  ASSERT_EQ(RunAuthorityTool({"keygen", "--dir", d + "u", "--uid", "OU.7", "--key-number", "4",
                              "--curve", s.name}),
            0);
  ASSERT_EQ(RunAuthorityTool({"issue", "--authority", d + "ca", "--request", d + "u/7.pub", "--out",
                              d + "u.crt"}),
            0);
  // The largest files stay within what the adapter carries (a 512-bit certificate is about
  // 810 bytes, its secret key about 370).
  for (const std::string& file : {d + "u.crt", d + "u/4.sec", d + "ca/authority.aut"})
    EXPECT_LE(Slurp(file).size(), std::size_t{CC_MAX_TEXT}) << file;
  EXPECT_TRUE(t.VerifyChain(d + "ca/authority.aut", d + "u.crt")) << t.log();
  EXPECT_TRUE(t.VerifyChain(d + "ca/authority.aut", d + "ca/authority.aut")) << t.log();
  EXPECT_TRUE(t.VerifyRequest(d + "u/7.pub")) << t.log();
  EXPECT_TRUE(t.ReadKey(d + "u/4.sec")) << t.log();
  EXPECT_TRUE(t.ReadKey(d + "ca/authority.sec")) << t.log();
  // A key of the other size under the same authority: its certificate is signed with the
  // digest of the authority's key size; the tool and our status check both accept it.
  ASSERT_EQ(RunAuthorityTool({"keygen", "--dir", d + "x", "--uid", "OX.8", "--key-number", "1",
                              "--curve", Is512(s) ? "cryptopro-A" : "tc26-512-A"}),
            0);
  ASSERT_EQ(RunAuthorityTool({"issue", "--authority", d + "ca", "--request", d + "x/8.pub", "--out",
                              d + "x.crt"}),
            0);
  EXPECT_TRUE(t.VerifyChain(d + "ca/authority.aut", d + "x.crt")) << t.log();
  {
    Ctx ctx = NewCtx();
    ctx->authorityLookup = &AuthorityLookup;
    SetAuthorityText(Slurp(d + "ca/authority.aut"));
    CcCertInfo* raw = nullptr;
    ASSERT_EQ(Cc().__CertInfo(ctx.get(), Slurp(d + "x.crt").c_str(), &raw), 0);
    const CertInfo info(raw);
    SetAuthorityText("");
    EXPECT_EQ(info->status, 0);
  }

  // Our key as the tool writes it again, without our attributes: they come from the certificate
  // read on the context, and the key signs as before.
  ASSERT_TRUE(t.Rewrite(d + "u/4.sec", t.Path("rewritten.sec"))) << t.log();
  const std::string rewritten = Slurp(t.Path("rewritten.sec"));
  EXPECT_EQ(rewritten.find("-----BEGIN PRIVATE KEY-----"), 0u) << rewritten;
  Ctx ctx = NewCtx();
  ASSERT_EQ(Cc()._SetIdentifier(ctx.get(), "OU.7"), 0);
  CcCertInfo* rawCert = nullptr;
  ASSERT_EQ(Cc().__CertInfo(ctx.get(), Slurp(d + "u.crt").c_str(), &rawCert), 0);
  const CertInfo cert(rawCert);
  CcSecInfo* rawSec = nullptr;
  ASSERT_EQ(Cc().__SecInfo(ctx.get(), rewritten.c_str(), &rawSec), 0);
  const SecInfo sec(rawSec);
  EXPECT_EQ(sec->status, 0);
  EXPECT_STREQ(sec->uid, "OU.7");
  EXPECT_EQ(sec->keyNumber, 4);
  EXPECT_STREQ(sec->validTo, cert->validTo);
  std::mt19937 rng(3);
  const auto data = RandomBytes(1000, rng);
  EXPECT_EQ(VerifyChunked(ctx.get(), Slurp(d + "u.crt"), data,
                          SignChunked(ctx.get(), rewritten, data).data()),
            0);
  if (!t.CanVerifySignatures()) return;

  // A signature through the entry points over data, checked by the tool (which writes s || r).
  Spill(t.Path("data"), std::string(data.begin(), data.end()));
  const auto sig = SignChunked(ctx.get(), Slurp(d + "u/4.sec"), data);
  ASSERT_EQ(sig.size(), Is512(s) ? 128u : 64u);
  const std::size_t half = sig.size() / 2;
  std::string sr(sig.begin() + static_cast<std::ptrdiff_t>(half), sig.end());
  sr.append(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(half));
  Spill(t.Path("sig"), sr);
  EXPECT_TRUE(t.VerifySignature(s, d + "u.crt", t.Path("data"), t.Path("sig"))) << t.log();
  sr[3] ^= 1;
  Spill(t.Path("sig"), sr);
  EXPECT_FALSE(t.VerifySignature(s, d + "u.crt", t.Path("data"), t.Path("sig")));
}

INSTANTIATE_TEST_SUITE_P(Sets, ForeignPki, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
}  // namespace cctest
