/*
 * Creates the application from the command line and returns its run result.
 */
#include "app/BrevantApplication.h"

int main(int argc, char** argv) {
    BrevantApplication app(argc, argv);
    return app.run();
}
