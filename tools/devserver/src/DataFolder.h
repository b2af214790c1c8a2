#pragma once
// The devserver's data folder and what lives in it:
//
//   devserver.sqlite   maps and users
//   files/             uploaded files, served back at "/" + their remote name
//   tmp/               uploads in progress (renamed into files/ once verified)
//   update.xml         the update descriptor served at /designer/update.xml
//   srtm/              elevation tiles NAME.hgt, served zipped at /srtm//NAME.SRTMGL3.hgt.zip

#include <filesystem>
#include <string>

namespace devserver {

class DataFolder {
public:
    explicit DataFolder(std::filesystem::path root);

    // $XDG_DATA_HOME/quenlar-devserver, else ~/.local/share/quenlar-devserver, else
    // ./devserver-data.
    static std::string defaultPath();

    // Creates the folders and a default update descriptor when there is none.
    bool prepare(std::string &error) const;

    const std::filesystem::path &root() const { return root_; }
    std::filesystem::path database() const { return root_ / "devserver.sqlite"; }
    std::filesystem::path files() const { return root_ / "files"; }
    std::filesystem::path temporary() const { return root_ / "tmp"; }
    std::filesystem::path updateDescriptor() const { return root_ / "update.xml"; }
    std::filesystem::path srtm() const { return root_ / "srtm"; }

private:
    std::filesystem::path root_;
};

} // namespace devserver
