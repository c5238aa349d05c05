#pragma once
// The remote provider over a bucket of an S3-compatible object store.
//
// Objects are addressed in the path ("/<bucket>/<key>"), every request is
// signed with Signature Version 4 for the configured region. The remote root
// is the bucket with the configured prefix in front of every key. All
// transfers of a run may call the provider at once, sharing its one
// transport; what it learns of the service (whether conditional writes are
// honoured, the service clock's offset) is kept under locks.
//
// Writes act on the listed version only: where the service honours them,
// If-Match (the listed ETag) or If-None-Match: * (a new file) go with the
// PUT, the multipart completion and the DELETE, and a 412 fails the write
// with RemoteChangedError. Whether it honours them is found out once per
// provider on a name of its own under the layout folder; a service that
// ignores them, or refuses them (501, or 400 naming the header), gets a HEAD
// right before the write instead.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/provider/remote_provider.h"
#include "providers/http/http_client.h"
#include "providers/s3/s3_config.h"
#include "providers/s3/s3_transport.h"
#include "providers/s3/sigv4.h"

namespace tw::providers {

// Sizes of the upload and listing steps. Only tests change them.
struct S3Tuning {
  int64_t multipartThreshold = 64LL << 20;  // from this size on, multipart
  int64_t firstPartSize = 64LL << 20;
  int64_t partSizeStep = 16LL << 20;  // the part size grows by this until maxParts hold the object
  int64_t maxParts = 10000;
  int64_t maxObjectSize = 5LL << 40;  // 5 TiB, the S3 limit
  int pageSize = 1000;                // of the object and the upload listings
  // An unfinished multipart upload begun at least this long ago is one a
  // run left behind; a younger one may still be under way, say from another
  // device syncing the same folder. Measured  // by the service's clock.
  std::chrono::milliseconds staleUploadAge = std::chrono::hours(24);
  // A single PUT up to this size is read once into memory, so that its
  // Content-MD5 comes from the same read; a larger one is read twice.
  int64_t bufferedPutLimit = 8LL << 20;
};

class SourceCursor;

// The part size for an object of `length` bytes.
int64_t s3PartSize(int64_t length, const S3Tuning& tuning = {});

class S3Provider : public engine::RemoteProvider {
 public:
  // Throws S3ConfigError for an endpoint that is no host name or IPv4
  // address, or a port outside 0..65535. Opens no connection.
  explicit S3Provider(S3Config config);
  S3Provider(S3Config config, std::unique_ptr<S3Transport> transport, S3Tuning tuning = {},
             SigningClock clock = systemSigningClock());
  ~S3Provider() override;

  // A request that the service refuses as RequestTimeTooSkewed (the
  // device's clock is more than 15 minutes off) is signed again once with
  // the time of the answer's Date, and later requests keep that offset.
  //
  // Completes when the bucket exists. A missing bucket: StateError "Bucket
  // '<bucket>' not found at <endpoint>"; any other failure as it came.
  void testConnection(std::stop_token stop = {});

  void ensureLayoutVersion(int version, std::stop_token stop) override;
  // Every object under the root, page by page. A stop throws RequestError
  // ("Request aborted"), never ends the listing early; a key holding NUL
  // throws StateError (the engine's unsafe-listing text).
  void list(const engine::EntryVisitor& onEntry, std::stop_token stop) override;
  engine::ProviderCapabilities capabilities() const override;
  // Aborts the unfinished multipart uploads that earlier runs left under the
  // root (keys under the prefix only) and that were begun at least
  // S3Tuning::staleUploadAge ago by the service's clock (the Date of the
  // upload listing's answer; without one nothing goes), so that their parts
  // no longer stay stored and billed. Best effort: a failure here is left for
  // the run's own requests to meet. Answers none.
  std::unique_ptr<engine::ProviderBatch> beginBatch(int workers) override;
  // A multipart upload that fails is aborted, after a stall on a connection
  // made afresh for it (S3Transport::sendCleanup). The write is conditional
  // (see above); without honoured conditions one HEAD goes right before the
  // PUT, or before a multipart upload's completion, over a listed version,
  // and a new file is sent unchecked. A changed or missing object fails with
  // RemoteChangedError, nothing replaced. What the service stored is checked:
  // a single PUT carries Content-MD5 (400 BadDigest), its ETag must be the
  // MD5 sent, each part's ETag its part's MD5, and a multipart object's ETag
  // the MD5 of those; otherwise UploadNotStoredError. An ETag of an object
  // encrypted with a KMS or customer key is no MD5 and is not compared.
  using engine::RemoteProvider::openDownload;
  using engine::RemoteProvider::remove;
  using engine::RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override;
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override;
  // Throws TransferMismatchError, no chunk handed over, when the answer's
  // ETag is not the listed ref or its Content-Length not the listed size,
  // and at the end when a single-part object's body is not the MD5 its ETag
  // names or the bytes are not the listed size.
  void openDownload(const engine::RemoteEntry& listed, const engine::ChunkSink& onChunk, std::stop_token stop) override;
  // Other than for Kind::anything only the listed version goes
  // (RemoteChangedError otherwise), by If-Match or after one HEAD; an object
  // gone already is no error.
  void remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) override;
  bool isTransientError(const std::exception_ptr& error) const override;
  std::exception_ptr stallFailure() const override { return transport_->stallFailure(); }
  // The multipart uploads of this provider that failed and whose abort
  // could not reach the service, as "<key>\n<upload id>".
  std::vector<std::string> leftovers() const override;
  // Aborts the recorded uploads, whatever their age; one whose key is not
  // under the root is left alone. A failure of the service ends the round:
  // the rest stay recorded.
  std::vector<std::string> removeLeftovers(const std::vector<std::string>& recorded, std::stop_token stop) override;

  const S3Config& config() const { return config_; }
  // The object key of a relative path.
  std::string keyFor(std::string_view relPath) const;

 private:
  struct Call;
  // Which conditions the service honours: If-Match and If-None-Match: * on
  // object writes, If-Match on deletes.
  struct Conditions {
    bool ifMatch = false;
    bool ifNoneMatch = false;
    bool deletes = false;
  };
  // The request of `call`, its body left out.
  S3HttpRequest signedRequest(const Call& call) const;
  S3HttpResponse send(Call call, const BodySink* onBody, std::stop_token stop) const;
  // Takes the service's clock from a RequestTimeTooSkewed answer: the
  // offset to sign with from now on, none for another answer.
  std::optional<int64_t> learnClockOffset(const S3HttpResponse& response) const;
  // Found out at the first write that needs them (a delete when forDelete).
  Conditions conditions(bool forDelete, std::stop_token stop) const;
  Conditions probeConditions(bool forDelete, std::stop_token stop) const;
  // The service refused `header` on a write (a delete when onDelete): it is
  // not sent there again.
  void noteConditionsRefused(std::string_view header, bool onDelete) const;
  // The condition header a write over `base` carries, none for a write
  // without one.
  std::optional<std::pair<std::string, std::string>> writeCondition(const engine::WriteBase& base,
                                                                    std::stop_token stop) const;
  // True when the upload is gone (aborted, or unknown to the service).
  bool abortUpload(const std::string& path, const std::string& uploadId, bool afterFailure) const;
  // The object at relPath as the service has it now (size and ETag), or none.
  std::optional<engine::RemoteEntry> headObject(const std::string& relPath, std::stop_token stop) const;
  // The object at relPath where it stands as a write sent it: at `length`,
  // its ETag `sentRef` (the MD5 of the body, or of the parts' MD5s with
  // their count). Asked when the write's answer was lost, or its condition
  // failed where it may have arrived twice; none otherwise.
  std::optional<engine::RemoteEntry> storedAsSent(const std::string& relPath, int64_t length,
                                                  const std::optional<std::string>& sentRef,
                                                  std::stop_token stop) const;
  // Throws RemoteChangedError unless the object is the version `base` listed
  // (one HEAD); nothing to check for other kinds.
  void requireBase(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) const;
  void abortStaleUploads() const;
  [[noreturn]] void fail(const S3HttpResponse& response) const;
  engine::RemoteEntry putObject(engine::HashingFileSource& source, SourceCursor& cursor, const engine::WriteBase& base,
                                std::stop_token stop) const;
  engine::RemoteEntry multipartUpload(const std::string& relPath, SourceCursor& cursor, int64_t length,
                                      const engine::WriteBase& base, std::stop_token stop) const;

  S3Config config_;
  S3Tuning tuning_;
  std::unique_ptr<S3Transport> transport_;
  SigningClock clock_;
  mutable std::atomic<int64_t> clockOffsetMs_{0};  // the service's clock minus the device's
  SigV4Signer signer_;
  std::string baseUrl_;  // scheme://host[:port]
  std::string host_;     // the Host header
  mutable std::mutex unabortedMutex_;
  mutable std::set<std::string> unaborted_;  // for leftovers()
  mutable std::mutex conditionsMutex_;
  mutable std::optional<Conditions> conditions_;  // none until found out
};

// The production transport, on the shared HTTP client.
std::unique_ptr<S3Transport> makeS3HttpTransport(HttpClientOptions options = {});

}  // namespace tw::providers
