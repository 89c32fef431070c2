/* A MODBUS TCP server from an independent implementation (Debian's libmodbus), serving
 * holding and input registers on 127.0.0.1: libmodbus_tcp_server UNIT VALUE...
 * It picks a free port, prints "ready PORT", and serves one client after another until killed.
 * Requests to another unit id get no reply, as a gateway's serial side would give none. */
#include <modbus.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const int unit = atoi(argv[1]);
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 100, 100);
    if (!ctx || !map)
        return 1;
    for (int i = 2; i < argc && i - 2 < 100; ++i) {
        map->tab_registers[i - 2] = (uint16_t)atoi(argv[i]);
        map->tab_input_registers[i - 2] = (uint16_t)atoi(argv[i]);
    }
    modbus_set_slave(ctx, unit);
    int server = modbus_tcp_listen(ctx, 1);
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    if (server < 0 || getsockname(server, (struct sockaddr *)&address, &length) != 0)
        return 1;
    printf("ready %d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        if (modbus_tcp_accept(ctx, &server) < 0)
            return 1;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        int n;
        while ((n = modbus_receive(ctx, query)) >= 0) {
            /* The unit id is the last byte of the MBAP header. */
            if (n > 0 && query[6] == unit)
                modbus_reply(ctx, query, n, map);
        }
        close(modbus_get_socket(ctx));
    }
}
