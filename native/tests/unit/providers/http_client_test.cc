// The transport on its own: redirects, TLS, requests it cannot form, URL
// encoding, proxies and bodies that break off. The requests are the ones a run
// would send (build_provider_request), exchange without the run around them.
#include "providers/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "fakes/fake_http_server.h"
#include "providers/failure_texts.h"
#include "providers/model_listing.h"
#include "providers/provider_request.h"
#include "test_support.h"

namespace vellora {
namespace {

using namespace testing_support;

// The deadline is recomputed on each call. read_body receives the function itself, so each read
// can take a fresh ten-second bound.
Clock::time_point soon() {
  return Clock::now() + 10s;
}

// The lambda owns a moved copy of the map, so the lookup outlives the caller's map. Any name that
// is not in the map gives nullopt, so the code under test never sees the process's own
// environment.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The run's request for `id` under `config`, issued at once.
std::unique_ptr<HttpExchange> send(std::string_view id, const ProviderConfig& config,
                                   EnvLookup env = env_of({})) {
  auto built = build_provider_request(RequestContext{"Sistema", "Testo", provider(id), config},
                                      std::move(env));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(built) << built.error();
  return std::make_unique<HttpExchange>(built->client, std::move(built->request), nullptr);
}

// The text a run ends with when the head does not come.
std::string head_failure(std::string_view id, HttpExchange& exchange) {
  // A head that arrives, or that ends in any other status, becomes a marker string, so the
  // caller's string comparison shows it instead of a failure text.
  if (exchange.wait_head(soon()) != WaitStatus::kFailed) return "<no failure>";
  return network_error_message(exchange.error(), provider(id));
}

// Every /hop/<n> answers 307 to /hop/<n+1>. The server sees the first request plus ten redirected
// ones, 11 in all, before the client gives up. The text is the generic network one, and only its
// prefix is compared.
TEST(HttpClient, ElevenRedirectsFail) {
  FakeHttpServer server([](FakeConnection& c) {
    // The run appends /chat/completions to the base, so the first target is
    // "/hop/0/chat/completions". Skipping the five characters of "/hop/" leaves digits that stoi
    // reads up to the next "/".
    const int n = std::stoi(c.request().target.substr(5));  // "/hop/<n>..."
    c.send_head(307, {{"Location", "/hop/" + std::to_string(n + 1)}, {"Content-Length", "0"}},
                false);
  });
  auto exchange = send("custom", config_for(server.base_url() + "/hop/0", "", "m"));
  const std::string text = head_failure("custom", *exchange);
  EXPECT_EQ(text.rfind("Errore di rete verso Personalizzato (OpenAI-compatibile): error following "
                       "redirect for url (",
                       0),
            0u)
      << text;
  EXPECT_EQ(server.request_count(), 11u);
}

TEST(HttpClient, TenRedirectsAreFollowed) {
  FakeHttpServer server([](FakeConnection& c) {
    const std::string& t = c.request().target;
    // Hops 0 to 9 redirect and hop 10 answers, so exactly ten redirects are followed. The "/x"
    // added to each Location does not disturb stoi, which stops at the "/".
    if (t.rfind("/hop/10", 0) == 0) {
      c.send_head(200, kSse);
      c.send_chunk(openai_line("fine"));
      c.end_chunks();
      return;
    }
    const int n = std::stoi(t.substr(5));
    c.send_head(307,
                {{"Location", "/hop/" + std::to_string(n + 1) + "/x"}, {"Content-Length", "0"}},
                false);
  });
  auto exchange = send("custom", config_for(server.base_url() + "/hop/0", "", "m"));
  ASSERT_EQ(exchange->wait_head(soon()), WaitStatus::kReady);
  EXPECT_EQ(exchange->status(), 200);
  // Reads at most 1 MiB, with soon giving each read its deadline. kEnd means the chunked body
  // ended with its last chunk.
  const BodyRead body = read_body(*exchange, 1 << 20, soon);
  EXPECT_EQ(body.status, WaitStatus::kEnd);
  EXPECT_EQ(body.bytes, openai_line("fine"));
}

// The client rejects the server's certificate during the handshake, so no HTTP request is
// recorded. The failure is worded as a connection failure, with the TLS reason inside the
// parentheses.
TEST(HttpClient, SelfSignedCertificateFailsVerification) {
  FakeHttpServer server([](FakeConnection& c) { c.send_response(200, openai_line("never")); },
                        fakes::make_self_signed_identity());
  auto exchange = send("custom", config_for(server.base_url(), "", "m"));
  EXPECT_EQ(
      head_failure("custom", *exchange),
      "Impossibile connettersi a Personalizzato (OpenAI-compatibile): controlla la connessione "
      "internet o eventuali blocchi di rete/VPN aziendale. (error sending request for url (" +
          server.base_url() +
          "/chat/completions): SSL certificate problem: self-signed certificate)");
  EXPECT_EQ(server.request_count(), 0u);
}

// Runs `command` in `dir` through the shell; true when it succeeded.
bool shell_in(const std::filesystem::path& dir, const std::string& command) {
  // Output is discarded. The result is true only when std::system reports exit status 0.
  return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Certificates made with the openssl program: a CA the client trusts
// (through SSL_CERT_FILE), and server certificates for 127.0.0.1 that it
// signed but that expired in 2020, that it signed for another host, and that
// another CA, unknown to the client, signed. Each refusal says what was wrong
// in the failure's parentheses, as libcurl words it.
TEST(HttpClient, CertificateFailuresSayWhatWasRefused) {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/vellora-certs-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  // An EC P-256 key with no passphrase (-nodes), so that each openssl step runs without a prompt.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  const std::string ca_ext =
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
  std::ofstream(dir / "ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
                                   "new_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                                   "policy = anything\nunique_subject = no\n"
                                   "[anything]\ncommonName = supplied\n"
                                   "[here]\nsubjectAltName = IP:127.0.0.1\n"
                                   "[elsewhere]\nsubjectAltName = DNS:elsewhere.example\n";
  // openssl ca needs the index and the serial file to exist before it signs; the serial starts at
  // 01.
  std::ofstream(dir / "index.txt");
  std::ofstream(dir / "serial") << "01\n";
  // The order matters. The two self-signed roots and the single CSR come first, and the three
  // server certificates are then signed from that CSR, so server.key matches all three.
  const char* steps[] = {
      "openssl req -x509 -days 2 -subj '/CN=Trusted test CA' -keyout ca.key -out ca.pem",
      "openssl req -x509 -days 2 -subj '/CN=Unknown test CA' -keyout other.key -out other.pem",
      "openssl req -new -subj '/CN=127.0.0.1' -keyout server.key -out server.csr",
      "openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in server.csr "
      "-extensions here -startdate 20200101000000Z -enddate 20200102000000Z -out expired.pem",
      "openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in server.csr "
      "-extensions elsewhere -days 1 -out wrong-host.pem",
      "openssl ca -batch -notext -config ca.cnf -cert other.pem -keyfile other.key -in server.csr "
      "-extensions here -days 1 -out unknown-ca.pem",
  };
  // The step is copied by value so that appending does not touch the array. Every "req" gets the
  // key options, and only the self-signed -x509 ones also get the CA extensions.
  for (std::string step : steps) {
    if (step.find(" req ") != std::string::npos) {
      step += " " + ec + (step.find("-x509") != std::string::npos ? " " + ca_ext : "");
    }
    ASSERT_TRUE(shell_in(dir, step)) << step;
  }
  // Only the trusted CA is named. The unknown CA is never given to the client, which gives the
  // third row its refusal.
  const EnvLookup trusted = env_of({{"SSL_CERT_FILE", (dir / "ca.pem").string()}});
  struct Row {
    const char* certificate;
    std::string refusal;
  };
  const Row rows[] = {
      {"expired.pem", "SSL certificate problem: certificate has expired"},
      {"wrong-host.pem",
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"unknown-ca.pem", "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.certificate);
    // A new server for each row, presenting that row's certificate with the shared key.
    FakeHttpServer server(
        [](FakeConnection& c) { c.send_response(200, openai_line("never")); },
        fakes::TlsIdentity{file_text(dir / row.certificate), file_text(dir / "server.key")});
    auto exchange = send("mistral", config_for(server.base_url()), trusted);
    EXPECT_EQ(head_failure("mistral", *exchange),
              "Impossibile connettersi a Mistral AI: controlla la connessione internet o "
              "eventuali blocchi di rete/VPN aziendale. (error sending request for url (" +
                  server.base_url() + "/chat/completions): " + row.refusal + ")");
    EXPECT_EQ(server.request_count(), 0u);
  }
  std::filesystem::remove_all(dir);
}

// A proxy that is down is named by its own address, not the provider's.
TEST(HttpClient, AProxyThatIsDownIsNamed) {
  // A loopback port taken from unused_loopback_port, which the first row's name says nothing
  // listens on, so a connection to the proxy is refused.
  const std::string port = std::to_string(fakes::unused_loopback_port());
  struct Row {
    const char* name;
    std::string proxy;
    std::string refusal;  // the start of what follows the URL
  };
  const Row rows[] = {
      {"nothing listens", "http://127.0.0.1:" + port,
       "Failed to connect to 127.0.0.1 port " + port + " after "},
      {"name unknown", "http://proxy.invalid:3128", "Could not resolve proxy: proxy.invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The origin is https and only HTTPS_PROXY is set, so the connection goes to the proxy and
    // origin.test itself is never reached.
    auto exchange = send("custom", config_for("https://origin.test/v1", "", "m"),
                         env_of({{"HTTPS_PROXY", row.proxy}}));
    const std::string prefix =
        "Impossibile connettersi a Personalizzato (OpenAI-compatibile): controlla la connessione "
        "internet o eventuali blocchi di rete/VPN aziendale. (error sending request for url "
        "(https://origin.test/v1/chat/completions): " +
        row.refusal;
    const std::string text = head_failure("custom", *exchange);
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  }
}

// The machine's own roots know nothing of the test's CA; the variables that
// name it make the same server trusted: a bundle file through SSL_CERT_FILE
// or CURL_CA_BUNDLE, a hashed directory through SSL_CERT_DIR. CURL_CA_BUNDLE
// wins over the other two, as in the curl program.
TEST(HttpClient, RootsNamedByTheEnvironmentAreTrusted) {
  // A CA together with a server identity that it signed; the server presents that identity.
  const fakes::TestCa ca = fakes::make_test_ca();
  FakeHttpServer server(
      [](FakeConnection& c) {
        c.send_head(200, kSse);
        c.send_chunk(openai_line("fidato"));
        c.end_chunks();
      },
      ca.server);
  char tmpl[] = "/tmp/vellora-roots-XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  const std::string bundle = root / "company-ca.pem";
  const std::string dir = root / "certs";
  std::filesystem::create_directories(dir);
  std::ofstream(bundle) << ca.ca_pem;
  std::ofstream(dir + "/company-ca.pem") << ca.ca_pem;
  // Hashed directory lookup finds a certificate only through its hash-named link. Without rehash,
  // the SSL_CERT_DIR row would fail.
  ASSERT_EQ(std::system(("openssl rehash " + dir + " 2>/dev/null").c_str()), 0);
  // This file is never written, so naming it in CURL_CA_BUNDLE makes loading the bundle fail.
  const std::string missing = (root / "none.pem").string();
  const std::string refused =
      "Impossibile connettersi a Personalizzato (OpenAI-compatibile): controlla la connessione "
      "internet o eventuali blocchi di rete/VPN aziendale. (error sending request for url (" +
      server.base_url() + "/chat/completions): ";
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string refusal;  // empty: trusted
  };
  const Row rows[] = {
      {"the machine's roots only",
       {},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", bundle}}, ""},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", dir}}, ""},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", bundle}}, ""},
      {"CURL_CA_BUNDLE over SSL_CERT_FILE and SSL_CERT_DIR",
       {{"CURL_CA_BUNDLE", missing}, {"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", dir}},
       "error setting certificate file: " + missing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto exchange = send("custom", config_for(server.base_url(), "", "m"), env_of(row.env));
    if (!row.refusal.empty()) {
      EXPECT_EQ(head_failure("custom", *exchange), refused + row.refusal + ")");
      continue;
    }
    ASSERT_EQ(exchange->wait_head(soon()), WaitStatus::kReady);
    EXPECT_EQ(exchange->status(), 200);
    EXPECT_EQ(read_body(*exchange, 1 << 20, soon).bytes, openai_line("fidato"));
  }
  // Only the three trusted rows complete a request. The two refused rows fail before any HTTP
  // request is sent.
  EXPECT_EQ(server.request_count(), 3u);
  std::filesystem::remove_all(root);
}

// build_provider_request succeeds for these configurations (send expects that), and the failure
// surfaces only when the head is awaited. A text that is not a URL gets no URL in parentheses. A
// foreign scheme, or a newline in the key that would become a header value, are reported with the
// full request URL.
TEST(HttpClient, UnformableRequestsFailWhenSent) {
  struct Row {
    const char* name;
    ProviderConfig config;
    std::string expected;
  };
  const Row rows[] = {
      {"not a URL", config_for("not a url", "", "m"),
       "Errore di rete verso Personalizzato (OpenAI-compatibile): builder error"},
      {"other scheme", config_for("ftp://127.0.0.1", "", "m"),
       "Errore di rete verso Personalizzato (OpenAI-compatibile): builder error for url "
       "(ftp://127.0.0.1/chat/completions)"},
      {"control character in the key", config_for("http://127.0.0.1:9", "a\nInjected: 1", "m"),
       "Errore di rete verso Personalizzato (OpenAI-compatibile): builder error for url "
       "(http://127.0.0.1:9/chat/completions)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto exchange = send("custom", row.config);
    EXPECT_EQ(head_failure("custom", *exchange), row.expected);
  }
}

TEST(HttpClient, CharactersAUrlMayNotHoldArePercentEncoded) {
  const std::string not_found = R"({"error":{"message":"no such model"}})";
  FakeHttpServer server([&](FakeConnection& c) { c.send_response(404, not_found); });
  const std::string base = server.base_url();
  const std::string hint =
      ": no such model — il modello o l'endpoint non esiste: prova \"Carica modelli\" nelle "
      "Impostazioni.";
  ProviderConfig azure_version = config_for(base, "az", "dep");
  // A blank and a double quote, both of which a query may not hold unescaped.
  azure_version.api_version = "2024 10\"";
  struct Row {
    const char* name;
    std::string_view id;
    ProviderConfig config;
    std::string line;
    std::string expected;
  };
  // The first row's request line shows the api-version the request takes from config_for's
  // configuration when api_version is left unchanged.
  const Row rows[] = {
      {"blank in an Azure deployment", "azure", config_for(base, "az", "my dep"),
       "POST /openai/deployments/my%20dep/chat/completions?api-version=2024-10-21 HTTP/1.1",
       "Azure OpenAI (Microsoft) ha risposto con errore 404" + hint},
      {"blank and accent in a Gemini model", "gemini", config_for(base, "k", "gemini 3 modèllo"),
       "POST /v1beta/models/gemini%203%20mod%C3%A8llo:streamGenerateContent?alt=sse HTTP/1.1",
       "Google Gemini ha risposto con errore 404" + hint},
      {"blank in the endpoint path, valid and stray percent signs", "custom",
       config_for(base + "/my api/%41/100%", "", "m"),
       "POST /my%20api/%41/100%25/chat/completions HTTP/1.1",
       "Personalizzato (OpenAI-compatibile) ha risposto con errore 404" + hint},
      {"blank and quote in the query", "azure", azure_version,
       "POST /openai/deployments/dep/chat/completions?api-version=2024%2010%22 HTTP/1.1",
       "Azure OpenAI (Microsoft) ha risposto con errore 404" + hint},
  };
  // seen counts the requests so far. Waiting for ++seen makes sure this row's request has been
  // recorded before requests().at(seen - 1) is read.
  std::size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto exchange = send(row.id, row.config);
    ASSERT_EQ(exchange->wait_head(soon()), WaitStatus::kReady);
    const BodyRead body = read_body(*exchange, 1 << 20, soon);
    EXPECT_EQ(body.bytes, not_found);
    // The 404 body also goes through http_error_message, so each row checks both the encoded
    // request line and the model hint.
    EXPECT_EQ(http_error_message(provider(row.id), exchange->status(), body.bytes), row.expected);
    ASSERT_TRUE(server.wait_for_requests(++seen));
    EXPECT_EQ(server.requests().at(seen - 1).request_line, row.line);
  }
}

TEST(HttpClient, HttpProxyIsTakenFromTheEnvironment) {
  FakeHttpServer proxy([](FakeConnection& c) {
    c.send_head(200, kSse);
    c.send_chunk(openai_line("via proxy"));
    c.end_chunks();
  });
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    bool through_proxy;
  };
  const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port());
  const Row rows[] = {
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", at}}, true},
      {"lower-case http_proxy", {{"http_proxy", at}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", at}}, true},
      {"REQUEST_METHOD disables HTTP_PROXY",
       {{"HTTP_PROXY", at}, {"REQUEST_METHOD", "GET"}},
       false},
      {"NO_PROXY excludes the host", {{"HTTP_PROXY", at}, {"NO_PROXY", "origin.test"}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One proxy serves every row, so each row checks only the change in its count.
    const std::size_t before = proxy.request_count();
    auto exchange =
        send("custom", config_for("http://origin.test:8080/v1", "", "m"), env_of(row.env));
    const WaitStatus head = exchange->wait_head(soon());
    if (row.through_proxy) {
      ASSERT_EQ(head, WaitStatus::kReady);
      EXPECT_EQ(read_body(*exchange, 1 << 20, soon).bytes, openai_line("via proxy"));
      ASSERT_EQ(proxy.request_count(), before + 1);
      // The origin is plain http, so the proxy receives the absolute URL in the request line
      // rather than a path.
      EXPECT_EQ(proxy.requests().back().request_line,
                "POST http://origin.test:8080/v1/chat/completions HTTP/1.1");
    } else {
      EXPECT_EQ(head, WaitStatus::kFailed);  // origin.test does not resolve: no proxy was used
      EXPECT_EQ(proxy.request_count(), before);
    }
  }
}

TEST(ProxyEnv, LoopbackHostsNeverTakeAProxy) {
  const EnvLookup env = env_of(
      {{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://p:1"}, {"ALL_PROXY", "http://p:1"}});
  struct Row {
    const char* host;
    bool loopback;
  };
  const Row rows[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"[::2]", false},
      {"localhost.example", false},
      {"127.0.0.1.example", false},
      {"mylocalhost", false},
      {"api.openai.com", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    for (std::string_view scheme : {"http", "https"}) {
      // Each host is checked for both schemes, so neither HTTP_PROXY nor HTTPS_PROXY is used for a
      // loopback host.
      EXPECT_EQ(proxy_from_env(scheme, row.host, env).proxy, row.loopback ? "" : "http://p:1");
    }
  }
}

// Whatever the environment says, a request to this computer goes straight
// to it: a local service keeps the user's text on the computer. A redirect
// from a proxied host to a loopback one leaves the proxy too.
TEST(HttpClient, LoopbackIsNeverProxied) {
  // The model listing arrives as GET and gets a one-model list. Every other request gets a stream
  // with "diretto".
  const auto direct = [](FakeConnection& c) {
    if (c.request().method == "GET") {
      c.send_response(200, R"({"data":[{"id":"locale"}]})");
      return;
    }
    c.send_head(200, kSse);
    c.send_chunk(openai_line("diretto"));
    c.end_chunks();
  };
  FakeHttpServer v4(direct);
  // The same handler on ::1, so loopback is checked over IPv6 as well.
  FakeHttpServer v6(direct, std::nullopt, "::1");
  FakeHttpServer proxy([&](FakeConnection& c) {
    // Requests for origin.test are redirected to v4's loopback URL. Anything else gets "via
    // proxy", which no row expects, so a loopback request that went through the proxy would fail
    // the "diretto" check.
    if (c.request().target.rfind("http://origin.test/", 0) == 0) {
      c.send_head(307,
                  {{"Location", v4.base_url() + "/v1/chat/completions"}, {"Content-Length", "0"}},
                  false);
      return;
    }
    c.send_head(200, kSse);
    c.send_chunk(openai_line("via proxy"));
    c.end_chunks();
  });
  const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string port4 = std::to_string(v4.port());
  struct Row {
    std::string_view id;
    std::string base;
    std::size_t proxied;  // requests the proxy sees
  };
  const Row rows[] = {
      {"ollama", "http://localhost:" + port4 + "/v1", 0},
      {"ollama", "http://LocalHost:" + port4 + "/v1", 0},
      {"ollama", v4.base_url() + "/v1", 0},
      {"ollama", v6.base_url() + "/v1", 0},
      {"custom", v4.base_url() + "/v1", 0},
      {"custom", v6.base_url() + "/v1", 0},
      {"custom", "http://origin.test/v1", 1},
  };
  // Every spelling of the two variables that apply to plain http.
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(variable) + " " + std::string(row.id) + " " + row.base);
      const std::size_t before = proxy.request_count();
      const EnvLookup env = env_of({{variable, at}});
      auto exchange = send(row.id, config_for(row.base, "", "m"), env);
      ASSERT_EQ(exchange->wait_head(soon()), WaitStatus::kReady);
      EXPECT_EQ(read_body(*exchange, 1 << 20, soon).bytes, openai_line("diretto"));
      ListLimits limits;
      limits.env = env;
      // The listing uses the same environment. Its result is compared only for the rows that go
      // direct.
      const auto ids = list_models(row.id, config_for(row.base, "", "m"), limits);
      if (row.proxied == 0) {
        EXPECT_EQ(ids ? model_list_json(*ids) : ids.error(), R"(["locale"])");
      }
      // The origin.test row costs the proxy two requests, one for the run and one for the listing.
      // The redirect from there to v4 goes direct, which is why that row still reads "diretto".
      EXPECT_EQ(proxy.request_count(), before + row.proxied * 2);
    }
  }
}

// The origin is https, so the proxy is asked for a CONNECT tunnel. Any status that refuses the
// tunnel ends as a connection failure, not as an HTTP error from the provider. Ollama keeps its
// own install-and-start text even for 407.
TEST(HttpClient, AProxyThatRefusesTheTunnelIsAConnectionFailure) {
  struct Row {
    const char* name;
    int status;
    std::string_view id;
    std::string expected;
  };
  const std::string custom_text =
      "Impossibile connettersi a Personalizzato (OpenAI-compatibile): controlla la connessione "
      "internet o eventuali blocchi di rete/VPN aziendale. (error sending request for url "
      "(https://origin.test/v1/chat/completions))";
  const Row rows[] = {
      {"403 Forbidden", 403, "custom", custom_text},
      {"502 Bad Gateway", 502, "custom", custom_text},
      {"407 for Ollama", 407, "ollama",
       "Impossibile collegarsi a Ollama: verifica che sia installato e avviato sul computer."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new proxy for each row, answering with that row's status and an empty plain-text body.
    FakeHttpServer proxy([&](FakeConnection& c) { c.send_response(row.status, "", "text/plain"); });
    const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port());
    auto exchange =
        send(row.id, config_for("https://origin.test/v1", "", "m"), env_of({{"HTTPS_PROXY", at}}));
    EXPECT_EQ(head_failure(row.id, *exchange), row.expected);
    ASSERT_TRUE(proxy.wait_for_requests(1));
    // The first request the proxy sees is the tunnel request, not the POST.
    EXPECT_EQ(proxy.requests().at(0).method, "CONNECT");
  }
}

TEST(HttpClient, ABodyThatBreaksOffIsANetworkError) {
  struct Row {
    const char* name;
    bool reset;
  };
  // Both endings are tested: the server stops after one chunk without the final chunk, or it
  // resets the connection.
  for (const Row row : {Row{"closed without the last chunk", false}, Row{"reset", true}}) {
    SCOPED_TRACE(row.name);
    FakeHttpServer server([&](FakeConnection& c) {
      c.send_head(200, kSse);
      c.send_chunk(openai_line("a"));
      if (row.reset) c.reset();
    });
    auto exchange = send("xai", config_for(server.base_url()));
    ASSERT_EQ(exchange->wait_head(soon()), WaitStatus::kReady);
    std::string received, chunk;
    WaitStatus wait;
    // Chunks are gathered until the first status other than kReady. The buffer is cleared each
    // time so that no chunk is counted twice.
    while ((wait = exchange->next_chunk(soon(), chunk)) == WaitStatus::kReady) {
      received += chunk;
      chunk.clear();
    }
    EXPECT_EQ(received, openai_line("a"));  // what came before the break is delivered
    ASSERT_EQ(wait, WaitStatus::kFailed);
    // Both endings get the same text as a kBody cause: the generic network wording with "error
    // decoding response body".
    EXPECT_EQ(network_error_message(exchange->error(), provider("xai")),
              "Errore di rete verso xAI Grok: error decoding response body");
  }
}

}  // namespace
}  // namespace vellora
