/*
 * Creates a folder and a link to it, then points HOME at one of them until destruction.
 */
#include "app/state/tests/support/linked_home.h"

#include <QtGlobal>

namespace tw::app::testing {

LinkedHome::LinkedHome(const std::filesystem::path& top, HomeIs home)
    : real((top / "users" / "ada").string()), link((top / "home-ada").string()), homeIsLink_(home == HomeIs::link) {
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, link);
  if (qEnvironmentVariableIsSet("HOME")) before_ = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(this->home()));
}

LinkedHome::~LinkedHome() {
  if (before_)
    qputenv("HOME", *before_);
  else
    qunsetenv("HOME");
  // The error code keeps the destructor from throwing. Only the link is removed, not the folder
  // behind it.
  std::error_code ec;
  std::filesystem::remove(link, ec);
}

}  // namespace tw::app::testing
