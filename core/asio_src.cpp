// Separately compiled Asio and Asio-SSL: built once for the whole core.
#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
