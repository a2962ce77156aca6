// install_test.cpp: the build installed into a temporary prefix, the tree
// moved elsewhere, and a small C program built against it twice, as an
// application would: with pkg-config and with a CMake project using
// find_package(krelapi). Each program reads the sample page through the
// installed library and server with no variable telling either where the
// other or the language pack is; its text is scored against the page's
// truth and against the engine reading the same page in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pages.h"
#include "run.h"
#include "score.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command; its exit status, with its output in *out.
int run(const std::string &cmd, std::string *out = nullptr) {
  std::string all = cmd + " 2>&1";
  FILE *p = popen(all.c_str(), "r");
  if (p == nullptr)
    return -1;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    text.append(buf, n);
  int status = pclose(p);
  if (out != nullptr)
    *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sh_quote(const std::string &s) { return "'" + s + "'"; }

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/krel-install.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Installed in one place, then moved: nothing may lean on the prefix
    // the files were installed under.
    const std::string stage = root_ + "/stage";
    prefix_ = root_ + "/moved";
    std::string out;
    ASSERT_EQ(run(sh_quote(CMAKE_COMMAND) + " --install " + sh_quote(BUILD_DIR) + " --prefix " +
                      sh_quote(stage),
                  &out),
              0)
        << out;
    ASSERT_EQ(std::rename(stage.c_str(), prefix_.c_str()), 0);

    PC_PAGE page;
    ASSERT_TRUE(pc_page_render(pc_small_page(), &page));
    truth_ = page.truth;
    page_ = root_ + "/sample.tif";
    ASSERT_EQ(pc_write_g4(page_.c_str(), page), 0);
    // The engine on the same page in-process, for the bar.
    std::vector<std::vector<uint8_t>> strips;
    int w = 0, h = 0, rps = 0;
    ASSERT_EQ(pc_read_g4_strips(page_.c_str(), &strips, &w, &h, &rps), 0);
    const char *what = "";
    ASSERT_EQ(pc_engine_start(ENGLISH_LC, &what), 0) << what;
    PC_READ read;
    const int rc = pc_read_g4(strips, w, h, rps, PC_DPI, &read);
    pc_engine_stop();
    ASSERT_EQ(rc, 0);
    in_process_errors_ = pc_score(pc_from_utf8(truth_), pc_from_engine(read.text)).char_errors;
  }
  static void TearDownTestSuite() {
    if (!root_.empty() && !::testing::Test::HasFailure())
      run("rm -rf " + sh_quote(root_));
  }

  // Runs a built program on the sample page with an environment of only
  // PATH (where no krelsvc is) and a run directory and shared-block name of
  // its own, so that it meets no other test's server. Its exit status; the
  // text it wrote in *text, its output in *out.
  static int read_sample(const std::string &program, const std::string &tag, std::string *text,
                         std::string *out) {
    const std::string dir = root_ + "/run-" + tag;
    if (mkdir(dir.c_str(), 0700) != 0)
      return -1;
    const std::string result = dir + "/page.txt";
    const int rc = run("cd " + sh_quote(dir) + " && env -i PATH=/usr/bin:/bin KREL_RUNDIR=" +
                           sh_quote(dir) + " KREL_RPC_BLOCK=install-" + tag + "-" +
                           std::to_string(getpid()) + " " + sh_quote(program) + " " +
                           sh_quote(page_) + " " + sh_quote(result),
                       out);
    *text = read_file(result);
    return rc;
  }

  static std::string root_, prefix_, page_, truth_;
  static size_t in_process_errors_;
};
std::string Install::root_, Install::prefix_, Install::page_, Install::truth_;
size_t Install::in_process_errors_ = 0;

// The installed tree: the library under its soname, linked from its
// development name, and the server with its pack and the plug-in in the
// library's private directory.
TEST_F(Install, TreeHoldsTheLibraryUnderItsSoname) {
  const std::string lib = prefix_ + "/" LIBDIR;
  const struct {
    const char *path;
    mode_t mode;
  } files[] = {
      {"/" INCLUDEDIR "/krelapi.h", S_IRUSR},
      {"/" LIBDIR "/libkrelapi.so.3.1.0", S_IRUSR},
      {"/" LIBDIR "/krel/krelsvc", S_IXUSR},
      {"/" LIBDIR "/krel/english.lc", S_IRUSR},
      {"/" LIBDIR "/krel/libsendpilot.so", S_IRUSR},
      {"/" LIBDIR "/pkgconfig/krelapi.pc", S_IRUSR},
      {"/" LIBDIR "/cmake/krelapi/krelapiConfig.cmake", S_IRUSR},
      {"/" LIBDIR "/cmake/krelapi/krelapiConfigVersion.cmake", S_IRUSR},
  };
  for (const auto &f : files) {
    struct stat st{};
    EXPECT_EQ(stat((prefix_ + f.path).c_str(), &st), 0) << f.path;
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & f.mode)) << f.path;
  }
  char target[256] = {};
  ASSERT_GT(readlink((lib + "/libkrelapi.so").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "libkrelapi.so.3");
  std::string out;
  ASSERT_EQ(run("readelf -d " + sh_quote(lib + "/libkrelapi.so.3"), &out), 0) << out;
  EXPECT_NE(out.find("Library soname: [libkrelapi.so.3]"), std::string::npos) << out;
  // Nothing installed points back into the build tree.
  EXPECT_EQ(out.find(BUILD_DIR), std::string::npos) << out;
  ASSERT_EQ(run("readelf -d " + sh_quote(lib + "/krel/krelsvc"), &out), 0) << out;
  EXPECT_EQ(out.find(BUILD_DIR), std::string::npos) << out;
#if KREL_XDR_STATIC
  // Builds without the sanitizers link the XDR routines in: neither program needs the RPC library
  // (nor the authentication libraries it brings), and the library does
  // not hand those routines on to the application.
  for (const char *file : {"/libkrelapi.so.3", "/krel/krelsvc"}) {
    ASSERT_EQ(run("readelf -d " + sh_quote(lib + file), &out), 0) << out;
    EXPECT_EQ(out.find("libtirpc"), std::string::npos) << file << "\n" << out;
    EXPECT_EQ(out.find("krb5"), std::string::npos) << file << "\n" << out;
  }
  ASSERT_EQ(run("nm -D --defined-only " + sh_quote(lib + "/libkrelapi.so.3"), &out), 0) << out;
  EXPECT_EQ(out.find(" xdr"), std::string::npos) << out;
  EXPECT_NE(out.find(" krel_initialize"), std::string::npos) << out;
#endif
}

// The two ways an application builds against the package, and the
// version the CMake package grants.
TEST_F(Install, ProgramsBuiltAgainstThePackageReadTheSamplePage) {
  const std::string pc_env = "export PKG_CONFIG_PATH=" + sh_quote(prefix_ + "/" LIBDIR "/pkgconfig");
  const std::string cmake_build = sh_quote(CMAKE_COMMAND) + " -S " + sh_quote(PROJECT_DIR) +
                                  " -G Ninja -DCMAKE_C_COMPILER=" + sh_quote(C_COMPILER) +
                                  " -DCMAKE_PREFIX_PATH=" + sh_quote(prefix_) +
                                  " -DCONSUMER_SOURCE=" + sh_quote(CONSUMER_SOURCE);
  const struct {
    const char *tag;
    std::string build;  // run in the case's build directory; makes ./consumer
    bool builds;
  } cases[] = {
      {"pkg-config",
       "cc=" + sh_quote(C_COMPILER) + " && " + pc_env +
           " && $cc -o consumer " + sh_quote(CONSUMER_SOURCE) +
           " $(pkg-config --cflags --libs krelapi)"
           " -Wl,-rpath,$(pkg-config --variable=libdir krelapi)",
       true},
      {"cmake", cmake_build + " -B . && " + sh_quote(CMAKE_COMMAND) + " --build .", true},
      {"cmake-3.0", cmake_build + " -B . -DKRELAPI_WANTED=3.0 && " + sh_quote(CMAKE_COMMAND) +
                        " --build .",
       true},
      // Another major version is another interface.
      {"cmake-4", cmake_build + " -B . -DKRELAPI_WANTED=4", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string dir = root_ + "/build-" + c.tag;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string out;
    const int rc = run("cd " + sh_quote(dir) + " && " + c.build, &out);
    if (!c.builds) {
      EXPECT_NE(rc, 0) << out;
      continue;
    }
    ASSERT_EQ(rc, 0) << out;
    std::string text;
    ASSERT_EQ(read_sample(dir + "/consumer", c.tag, &text, &out), 0) << out;
    EXPECT_NE(out.find("3.1(e)"), std::string::npos) << out;
    const PC_SCORE s = pc_score(pc_from_utf8(truth_), pc_from_engine(text));
    EXPECT_GT(s.chars, 0u);
    // The road adds no errors of its own to the engine's; one character
    // of slack for the page writer, which the in-process reading does not
    // run.
    EXPECT_LE(s.char_errors, in_process_errors_ + 1) << text;
    EXPECT_LT(s.cer, 25.0) << text;
  }
}

}  // namespace
