#include "tessal/mib/agent_tools.h"

#include <memory>

namespace tessal {

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

long AgentTools::file_size(FILE* file) {
  if (!file) return -1;
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0) return -1;
  return size;
}

bool AgentTools::read_file(const char* path, std::vector<char>& data) {
  data.clear();
  if (!path) return false;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return false;
  const long size = file_size(file.get());
  if (size <= 0) return false;
  data.resize(static_cast<std::size_t>(size));
  if (std::fread(data.data(), 1, data.size(), file.get()) != data.size()) {
    data.clear();
    return false;
  }
  return true;
}

}  // namespace tessal
