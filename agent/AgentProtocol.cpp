#include "agent/AgentProtocol.h"

#include "agent/AgentSettings.h"
#include "agent/AgentSystem.h"
#include "agent/JsonReader.h"
#include "agent/SystemActions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qm::agent {

int parse_request(const char* line, size_t length, agent_request* request)
{
    memset(request, 0, sizeof *request);
    json_reader reader = { line, line + length };
    json_skip_whitespace(&reader);
    if (reader.position >= reader.end || *reader.position != '{')
        return -1;
    ++reader.position;
    json_skip_whitespace(&reader);
    if (reader.position < reader.end && *reader.position == '}') {
        ++reader.position;
    } else {
        for (;;) {
            json_skip_whitespace(&reader);
            char key[32];
            if (json_read_string(&reader, key, sizeof key) < 0)
                return -1;
            json_skip_whitespace(&reader);
            if (reader.position >= reader.end || *reader.position != ':')
                return -1;
            ++reader.position;
            json_skip_whitespace(&reader);
            char first = reader.position < reader.end ? *reader.position : 0;
            bool numeric = first == '-' || (first >= '0' && first <= '9');
            // A member given twice counts by its later value, whatever its type.
            if (strcmp(key, "op") == 0 && first == '"') {
                if (json_read_string(&reader, request->op, sizeof request->op) < 0)
                    return -1;
            } else if (strcmp(key, "id") == 0 && numeric) {
                int is_integer;
                if (json_read_number(&reader, &request->id, &is_integer) < 0)
                    return -1;
                request->has_id = is_integer;
            } else if (strcmp(key, "epochMs") == 0 && numeric) {
                if (json_read_number(&reader, &request->epoch_ms, nullptr) < 0)
                    return -1;
                request->has_epoch_ms = 1;
            } else {
                if (json_skip_value(&reader, 0) < 0)
                    return -1;
                if (strcmp(key, "op") == 0)
                    request->op[0] = 0;
                else if (strcmp(key, "id") == 0)
                    request->has_id = 0;
                else if (strcmp(key, "epochMs") == 0)
                    request->has_epoch_ms = 0;
            }
            json_skip_whitespace(&reader);
            if (reader.position >= reader.end)
                return -1;
            char c = *reader.position++;
            if (c == '}')
                break;
            if (c != ',')
                return -1;
        }
    }
    json_skip_whitespace(&reader);
    return reader.position == reader.end ? 0 : -1;
}

void read_pretty_name(const char* path, char* name, size_t size)
{
    name[0] = 0;
    FILE* file = fopen(path, "re");
    if (!file)
        return;
    static const char key[] = "PRETTY_NAME=";
    char chunk[512];
    bool line_start = true;
    while (fgets(chunk, sizeof chunk, file)) {
        size_t length = strlen(chunk);
        bool starts_line = line_start;
        line_start = length > 0 && chunk[length - 1] == '\n';
        if (!starts_line || strncmp(chunk, key, sizeof key - 1) != 0)
            continue;
        char* value = chunk + sizeof key - 1;
        value[strcspn(value, "\r\n")] = 0;
        size_t value_length = strlen(value);
        if (value_length >= 2 && (value[0] == '\'' || value[0] == '"') && value[value_length - 1] == value[0]) {
            value[value_length - 1] = 0;
            ++value;
        }
        snprintf(name, size, "%s", value);
        break;
    }
    fclose(file);
}

static void append_hello(text_buffer* text)
{
    struct utsname names;
    bool known = uname(&names) == 0;
    char hostname[65] = "";
    if (known)
        snprintf(hostname, sizeof hostname, "%s", names.nodename);
    char os[256] = "";
    const agent_system* system = current_system();
    for (const char* path : system->os_release_paths) {
        read_pretty_name(path, os, sizeof os);
        if (os[0])
            break;
    }
    text_appendf(text, ",\"agent\":\"%s\",\"protocol\":%d,\"hostname\":", agent_version, protocol_number);
    text_append_json_string(text, hostname);
    text_append(text, ",\"os\":");
    text_append_json_string(text, os);
    text_append(text, ",\"kernel\":");
    text_append_json_string(text, known ? names.release : "");
    text_append(text, ",\"arch\":");
    text_append_json_string(text, known ? names.machine : "");
}

struct interface_record {
    char name[17];
    char mac[18];
    int up;
    text_buffer addresses;
};

static int prefix_length(const struct sockaddr* mask)
{
    const unsigned char* bytes;
    size_t count;
    if (!mask)
        return -1;
    if (mask->sa_family == AF_INET) {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        count = 4;
    } else if (mask->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        count = 16;
    } else {
        return -1;
    }
    int bits = 0;
    for (size_t i = 0; i < count; ++i)
        bits += __builtin_popcount(bytes[i]);
    return bits;
}

void append_interfaces(text_buffer* text, const struct ifaddrs* list)
{
    interface_record records[max_interfaces];
    int count = 0;
    for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        interface_record* record = nullptr;
        for (int i = 0; i < count && !record; ++i) {
            if (strncmp(records[i].name, entry->ifa_name, sizeof records[i].name - 1) == 0)
                record = &records[i];
        }
        if (!record) {
            if (count == max_interfaces)
                continue;
            record = &records[count++];
            memset(record, 0, sizeof *record);
            snprintf(record->name, sizeof record->name, "%s", entry->ifa_name);
        }
        record->up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        int family = entry->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            if (link->sll_halen == 6) {
                const unsigned char* a = link->sll_addr;
                snprintf(record->mac, sizeof record->mac, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                    a[5]);
            }
        } else if (family == AF_INET || family == AF_INET6) {
            char address[INET6_ADDRSTRLEN] = "";
            const void* raw = family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
            if (!inet_ntop(family, raw, address, sizeof address) || !address[0])
                continue;
            if (record->addresses.length)
                text_append(&record->addresses, ",");
            text_appendf(&record->addresses, "{\"family\":\"%s\",\"address\":", family == AF_INET ? "inet" : "inet6");
            text_append_json_string(&record->addresses, address);
            text_appendf(&record->addresses, ",\"prefix\":%d}", prefix_length(entry->ifa_netmask));
        }
    }
    text_append(text, ",\"interfaces\":[");
    for (int i = 0; i < count; ++i) {
        interface_record* record = &records[i];
        if (i > 0)
            text_append(text, ",");
        text_append(text, "{\"name\":");
        text_append_json_string(text, record->name);
        if (record->mac[0]) {
            text_append(text, ",\"mac\":");
            text_append_json_string(text, record->mac);
        }
        text_appendf(text, ",\"up\":%s,\"addresses\":[", record->up ? "true" : "false");
        if (record->addresses.length)
            text_append(text, record->addresses.data);
        text_append(text, "]}");
        text_free(&record->addresses);
    }
    text_append(text, "]");
}

static void append_addresses(text_buffer* text)
{
    const agent_system* system = current_system();
    struct ifaddrs* list = nullptr;
    if (system->list_interfaces(&list) < 0) {
        append_interfaces(text, nullptr);
        return;
    }
    append_interfaces(text, list);
    system->free_interfaces(list);
}

// Runs the operation; returns its error text, or null with its members added to `members`.
static const char* run_operation(
    const agent_request* request, text_buffer* members, power_action* action, char* error, size_t error_size)
{
    const char* op = request->op;
    if (!op[0])
        return "missing op";
    if (strcmp(op, "hello") == 0) {
        append_hello(members);
    } else if (strcmp(op, "ping") == 0) {
    } else if (strcmp(op, "addresses") == 0) {
        append_addresses(members);
    } else if (strcmp(op, "set-time") == 0) {
        if (!request->has_epoch_ms)
            return "missing epochMs";
        if (request->epoch_ms < earliest_epoch_ms || request->epoch_ms > latest_epoch_ms)
            return "epochMs out of range";
        int64_t offset;
        int adjusted;
        if (set_clock(request->epoch_ms, &offset, &adjusted, error, error_size) < 0)
            return error;
        text_appendf(
            members, ",\"offsetMs\":%lld,\"adjusted\":%s", static_cast<long long>(offset), adjusted ? "true" : "false");
    } else if (strcmp(op, "remount") == 0) {
        remount_shares(members);
    } else if (strcmp(op, "shutdown") == 0) {
        *action = power_action::power_off;
    } else if (strcmp(op, "reboot") == 0) {
        *action = power_action::restart;
    } else {
        return "unknown op";
    }
    return nullptr;
}

static void append_error_reply(text_buffer* reply, const char* error)
{
    text_append(reply, "{\"id\":null,\"ok\":false,\"error\":");
    text_append_json_string(reply, error);
    text_append(reply, "}\n");
}

power_action build_reply(const char* line, size_t length, text_buffer* reply)
{
    power_action action = power_action::none;
    agent_request request;
    if (parse_request(line, length, &request) < 0) {
        append_error_reply(reply, "malformed request");
        return action;
    }
    text_buffer members = {};
    char error_text[256];
    const char* error = run_operation(&request, &members, &action, error_text, sizeof error_text);
    if (request.has_id)
        text_appendf(reply, "{\"id\":%lld", static_cast<long long>(request.id));
    else
        text_append(reply, "{\"id\":null");
    if (error) {
        text_append(reply, ",\"ok\":false,\"error\":");
        text_append_json_string(reply, error);
        action = power_action::none;
    } else {
        text_append(reply, ",\"ok\":true");
        if (members.length)
            text_append_bytes(reply, members.data, members.length);
    }
    text_append(reply, "}\n");
    text_free(&members);
    return action;
}

static int write_all(int fd, const char* data, size_t length)
{
    size_t written = 0;
    while (written < length) {
        ssize_t n = write(fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}

static bool is_blank(const char* line, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (line[i] != ' ' && line[i] != '\t')
            return false;
    }
    return true;
}

static int answer_line(agent_client* client, const char* line, size_t length)
{
    text_buffer reply = {};
    power_action action = build_reply(line, length, &reply);
    if (settings.verbose)
        agent_log("-> %.*s", static_cast<int>(length), line);
    int result = write_all(client->output_fd, reply.data, reply.length);
    text_free(&reply);
    if (result < 0)
        return -1;
    if (action != power_action::none)
        power_off_or_reboot(action == power_action::restart);
    return 0;
}

int take_client_bytes(agent_client* client, const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        if (c != '\n') {
            if (client->discarding)
                continue;
            if (client->length < line_capacity) {
                client->line[client->length++] = c;
            } else {
                client->discarding = 1;
                client->length = 0;
            }
            continue;
        }
        if (client->discarding) {
            client->discarding = 0;
            text_buffer reply = {};
            append_error_reply(&reply, "line too long");
            int result = write_all(client->output_fd, reply.data, reply.length);
            text_free(&reply);
            if (result < 0)
                return -1;
            continue;
        }
        size_t length = client->length;
        client->length = 0;
        if (length > 0 && client->line[length - 1] == '\r')
            --length;
        if (is_blank(client->line, length))
            continue;
        if (answer_line(client, client->line, length) < 0)
            return -1;
    }
    return 0;
}

int serve_client(agent_client* client)
{
    char bytes[4096];
    ssize_t n = read(client->input_fd, bytes, sizeof bytes);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (n == 0)
        return -1;
    return take_client_bytes(client, bytes, static_cast<size_t>(n));
}

}
