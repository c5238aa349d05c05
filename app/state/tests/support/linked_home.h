#pragma once
// A home folder reached through a symbolic link, as where /home is a link
// to another disk: `real` is the folder, `link` a link to it. For its
// lifetime HOME names one of the two (what the platform reports as the
// home folder); the HOME before comes back at the end.

#include <QByteArray>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::app::testing {

class LinkedHome {
 public:
  enum class HomeIs { link, real };
  // Makes `top`/users/ada and the link `top`/home-ada to it.
  LinkedHome(const std::filesystem::path& top, HomeIs home);
  ~LinkedHome();
  LinkedHome(const LinkedHome&) = delete;
  LinkedHome& operator=(const LinkedHome&) = delete;

  // HOME as it is set, and the other path to the same folder.
  const std::string& home() const { return homeIsLink_ ? link : real; }
  const std::string& otherPath() const { return homeIsLink_ ? real : link; }

  std::string real;
  std::string link;

 private:
  bool homeIsLink_;
  std::optional<QByteArray> before_;
};

}  // namespace tw::app::testing
