-- wrk script for share_download.sh: every request asks for a random 64 KiB range of the file.
-- FILE_SIZE (bytes) and FILE_PATH (the URL path without its leading "/") come from the
-- environment.
local size = tonumber(os.getenv("FILE_SIZE"))
local path = "/" .. os.getenv("FILE_PATH")
local len = 65536

function setup(thread)
  thread:set("seed", math.random(1, 1e9))
end

function init(args)
  math.randomseed(seed or os.time())
end

function request()
  local first = math.random(0, size - len)
  return wrk.format("GET", path, {["Range"] = "bytes=" .. first .. "-" .. (first + len - 1)})
end
