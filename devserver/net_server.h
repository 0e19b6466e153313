#pragma once

#include <functional>
#include <string>

namespace tavelin::devserver {

class Service;
struct TlsFiles;

// Serves HTTPS and WSS on one port until SIGINT or SIGTERM. onListening receives the bound
// port (useful when 0 was asked for) once the socket accepts connections.
void runServer(Service& service, const TlsFiles& tls, const std::string& host, int port,
               const std::function<void(int)>& onListening);

}  // namespace tavelin::devserver
