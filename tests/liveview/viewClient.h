// Requests to a running view over loopback, and reading what it sends.
#ifndef LIVE_VIEW_CLIENT_H
#define LIVE_VIEW_CLIENT_H

#include <string>
#include <vector>

struct HttpAnswer {
    int status = -1; // -1: no answer
    std::string body;
    std::string header(const std::string &name) const;
    std::vector<std::pair<std::string, std::string>> headers;
};

// url: http://127.0.0.1:PORT/ as the view printed it.
HttpAnswer httpGet(const std::string &url, const std::string &path);
HttpAnswer httpPost(const std::string &url, const std::string &path, const std::string &body = "",
                    bool controlHeader = true);
// Raw bytes sent on a fresh connection; the answer's first line (at least).
std::string rawExchange(const std::string &url, const std::string &bytes);
int viewPort(const std::string &url);

// The raw text of a JSON member "key": number, string (with quotes) or object, by a plain
// search: enough for the view's flat status.
std::string jsonRaw(const std::string &json, const std::string &key);
double jsonNumber(const std::string &json, const std::string &key);
std::string jsonText(const std::string &json, const std::string &key);

struct DecodedJpeg {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels; // RGB, 3 per pixel
};
DecodedJpeg decodeJpeg(const std::string &jpeg);

#endif
