// Square-bracket sections read through unixODBC's installer library agree
// with the same sections read from the file.
#include <gtest/gtest.h>
#include <odbcinst.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/tw_registry.h"
#include "support/tests/registry_ptr.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::ScopedEnv;

class SettingsInstaller : public tw::testing::TempDirTest {};

TEST_F(SettingsInstaller, DataSourceSettingsMatchTheFile) {
  const std::string ini = dir_.file("odbc.ini");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before either registry reads it.
  std::ofstream(ini) << "[ODBC Data Sources]\n"
                        "TwTest = Tarnwick test source\n"
                        "\n"
                        "[TwTest]\n"
                        "Driver = /nonexistent/libtwdb32v20.so\n"
                        "blob_path = " << dir_.path().string() << "/blobs\n"
                        "schema_path = /srv/schema\n"
                        "\n"
                        "[Other]\n"
                        "blob_path = /elsewhere\n";
  // An empty system file in the same directory keeps the installer library away from the machine's
  // own configuration.
  std::ofstream(dir_.file("odbcinst.ini")) << "";
  // Both variables must be set before the first lookup, since the library finds its files through
  // them.
  ScopedEnv user_ini("ODBCINI", ini);
  ScopedEnv system_dir("ODBCSYSINI", dir_.path().string());

  // This registry is given no file path, so its square-bracket settings can only arrive through
  // the installed function.
  RegistryPtr through_installer(open_registry());
  set_ini_function(through_installer.get(), SQLGetPrivateProfileString);
  set_dsn(through_installer.get(), "TwTest");

  RegistryPtr from_file(open_registry());
  set_config(from_file.get(), ini.c_str());

  for (const char* key : {"blob_path", "schema_path", "Driver", "missing_key"}) {
    SCOPED_TRACE(key);
    char installer_value[256] = "?";
    char file_value[256] = "?";
    get_default(through_installer.get(), key, installer_value, sizeof installer_value);
    // The empty default matches what get_default gives for a missing key, so missing_key can agree
    // too.
    get_profile_string(from_file.get(), TW_REGISTRY_SQUARE, "TwTest", key, "", file_value,
                       sizeof file_value);
    EXPECT_STREQ(installer_value, file_value);
  }
  // Agreement alone would also hold if both reads came back empty, so one value is compared with
  // what was written.
  char value[256];
  get_default(through_installer.get(), "blob_path", value, sizeof value);
  EXPECT_EQ(std::string(value), dir_.path().string() + "/blobs");
}

}  // namespace
