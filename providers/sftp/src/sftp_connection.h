#pragma once
// The provider's connection: one SSH session, its SFTP channel and the
// client on it. Shared by the provider's own sources only.

#include "providers/sftp/sftp_channel.h"
#include "providers/sftp/sftp_client.h"
#include "providers/sftp/sftp_provider.h"

namespace tw::providers {

struct SftpProvider::Connection {
  explicit Connection(SshLogin login) : channel(std::move(login)), client(channel) {}
  SftpChannel channel;
  SftpClient client;
};

}  // namespace tw::providers
