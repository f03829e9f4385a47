/*
 * Sends requests to a view on the loopback address and picks its replies apart. A caller's URL
 * supplies only the port, and each request opens a new connection. Failures come back as values:
 * status -1, an empty string, NAN or ok left false. The number and string readers for JSON both
 * build on one plain text search.
 */
#include "viewClient.h"

#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>
#include <turbojpeg.h>

std::string HttpAnswer::header(const std::string &name) const
{
    // Header names ignore case in HTTP. The first match wins, and a missing header reads the same
    // as an empty one.
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return "";
}

int viewPort(const std::string &url)
{
    size_t colon = url.rfind(':');
    return colon == std::string::npos ? 0 : atoi(url.c_str() + colon + 1);
}

namespace {

HttpAnswer answer(const httplib::Result &r)
{
    HttpAnswer a;
    // Without a reply status stays -1; an HTTP error such as 404 is a reply and keeps its own
    // status.
    if (!r)
        return a;
    a.status = r->status;
    a.body = r->body;
    for (const auto &h : r->headers)
        a.headers.emplace_back(h.first, h.second);
    return a;
}

} // namespace

HttpAnswer httpGet(const std::string &url, const std::string &path)
{
    httplib::Client client("127.0.0.1", viewPort(url));
    client.set_read_timeout(30, 0);
    return answer(client.Get(path.c_str()));
}

HttpAnswer httpPost(const std::string &url, const std::string &path, const std::string &body, bool controlHeader)
{
    httplib::Client client("127.0.0.1", viewPort(url));
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (controlHeader)
        headers.emplace("X-Korvane-Control", "1");
    return answer(client.Post(path.c_str(), headers, body, "text/plain"));
}

std::string rawExchange(const std::string &url, const std::string &bytes)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(viewPort(url)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each recv, not the whole exchange: on expiry recv returns -1 and the loop below ends.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        // The status line is all we want; the view may keep the connection open after it.
        char buf[4096];
        ssize_t n;
        while (got.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

std::string jsonRaw(const std::string &json, const std::string &key)
{
    const std::string k = "\"" + key + "\":";
    size_t at = json.find(k);
    if (at == std::string::npos)
        return "";
    at += k.size();
    size_t end = at;
    if (json[at] == '"') {
        end = at + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2 : 1;
        return json.substr(at, end + 1 - at);
    }
    // Commas count as the end only at depth 0: for key a, {"a":{"b":1,"c":2},"d":3} gives
    // {"b":1,"c":2}.
    int depth = 0;
    while (end < json.size() && (depth > 0 || (json[end] != ',' && json[end] != '}'))) {
        depth += json[end] == '{' ? 1 : json[end] == '}' ? -1 : 0;
        end++;
    }
    return json.substr(at, end - at);
}

double jsonNumber(const std::string &json, const std::string &key)
{
    std::string raw = jsonRaw(json, key);
    char *end = nullptr;
    double v = strtod(raw.c_str(), &end);
    // Text left over after the number means NAN, so a quoted "12" is not taken for 12.
    return raw.empty() || *end ? NAN : v;
}

std::string jsonText(const std::string &json, const std::string &key)
{
    std::string raw = jsonRaw(json, key);
    // Only the outer quotes go; escapes inside stay as sent.
    return raw.size() >= 2 && raw[0] == '"' ? raw.substr(1, raw.size() - 2) : "(not a string: " + raw + ")";
}

DecodedJpeg decodeJpeg(const std::string &jpeg)
{
    DecodedJpeg d;
    tjhandle h = tjInitDecompress();
    int sub = 0, space = 0;
    auto *data = reinterpret_cast<const unsigned char *>(jpeg.data());
    if (h && tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &sub, &space) == 0) {
        // Tells how the JPEG was coded; the pixels come out as RGB even for a grey one.
        d.components = space == TJCS_GRAY ? 1 : 3;
        d.pixels.resize(static_cast<size_t>(d.width) * d.height * 3);
        d.ok = tjDecompress2(h, data, jpeg.size(), d.pixels.data(), d.width, 0, d.height, TJPF_RGB, 0) == 0;
    }
    if (h)
        tjDestroy(h);
    return d;
}
