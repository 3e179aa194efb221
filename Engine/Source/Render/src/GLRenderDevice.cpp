// OpenGL 3.3 core renderer: the scene and the canvas are drawn into a framebuffer object of the
// viewport's size; window mode then copies it to the window. Shaders write sRGB-encoded colour
// so that the read-back image and the window show the same bytes.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <unordered_map>

#include "RenderDevice.h"

namespace
{
// Positions go through the model matrix and then the view-projection matrix. The normal has its
// own 3x3 matrix because unequal scale would tilt it off the surface if it shared uModel.
const char* const MeshVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColor;
uniform mat4 uViewProjection;
uniform mat4 uModel;
uniform mat3 uNormalMatrix;
out vec3 vNormal;
out vec4 vColor;
void main()
{
    gl_Position = uViewProjection * uModel * vec4(aPosition, 1.0);
    vNormal = uNormalMatrix * aNormal;
    vColor = aColor;
}
)";

// Helper text that LinkProgram puts in front of each fragment shader, so it carries no #version
// line. Both branches of the curve are evaluated and step() picks one per channel. The clamp comes
// first because pow() is undefined for a negative base. Linear 0.5 gives about 0.735.
// FGLRenderDevice::EncodeSrgb does the same sum on the CPU for the clear colour, so change the two
// together.
const char* const SrgbEncode = R"(
vec3 EncodeSrgb(vec3 C)
{
    C = clamp(C, 0.0, 1.0);
    return mix(C * 12.92, 1.055 * pow(C, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), C));
}
)";

// The normal is normalized per fragment, since interpolation and the scale in uNormalMatrix both
// change its length. uLightDirection points towards the light and is used at the length it is
// given. Lighting is worked out in linear colour and encoded last; alpha is passed on unencoded.
const char* const MeshFragmentShader = R"(
in vec3 vNormal;
in vec4 vColor;
uniform vec4 uMaterial;
uniform vec3 uLightDirection;
uniform float uAmbient;
uniform float uDiffuse;
out vec4 oColor;
void main()
{
    vec3 N = normalize(vNormal);
    float Light = uAmbient + uDiffuse * max(dot(N, uLightDirection), 0.0);
    vec4 Albedo = vColor * uMaterial;
    oColor = vec4(EncodeSrgb(Albedo.rgb * Light), Albedo.a);
}
)";

// Maps canvas pixels, with the origin at the top left and Y down, to clip space with Y up. On a
// 1280x720 canvas (0, 0) becomes (-1, 1) and (1280, 720) becomes (1, -1).
const char* const CanvasVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
uniform vec2 uCanvasSize;
out vec2 vUV;
out vec4 vColor;
void main()
{
    gl_Position = vec4(aPosition.x / uCanvasSize.x * 2.0 - 1.0, 1.0 - aPosition.y / uCanvasSize.y * 2.0, 0.0, 1.0);
    vUV = aUV;
    vColor = aColor;
}
)";

// The atlas has a single channel, which scales alpha and leaves the colour alone. Untextured
// shapes sample the white block, get a coverage of 1 and so keep their own alpha.
const char* const CanvasFragmentShader = R"(
in vec2 vUV;
in vec4 vColor;
uniform sampler2D uAtlas;
out vec4 oColor;
void main()
{
    float Coverage = texture(uAtlas, vUV).r;
    oColor = vec4(EncodeSrgb(vColor.rgb), vColor.a * Coverage);
}
)";

struct FCanvasVertex
{
    // The order is tied to the attribute pointers set in Init: position at offset 0, UV at U,
    // colour at R, with the struct size as stride. Moving a field means changing those calls and
    // the shader inputs.
    float X, Y, U, V, R, G, B, A;
};

struct FGpuMesh
{
    // Keeps the source mesh alive while its buffers are cached. The cache is keyed by the mesh's
    // address, so freeing the mesh earlier could let a new one at the same address pick up the old
    // buffers.
    std::shared_ptr<const FMeshData> Data;
    GLuint Vao = 0;
    GLuint Vbo = 0;
    GLuint Ibo = 0;
    GLsizei IndexCount = 0;
    // Stamped by Upload with the current FrameNumber and compared in EvictUnusedMeshes.
    uint64 LastUsedFrame = 0;
};

struct FAtlasGlyph
{
    // Texture coordinates in the 0 to 1 range of the atlas. A glyph without pixels, such as a
    // space, keeps all fields at zero, and DrawCanvas skips it by its zero Width.
    float U0 = 0, V0 = 0, U1 = 0, V1 = 0;
    // In pixels at scale 1, relative to the pen on the baseline.
    float Left = 0, Top = 0, Width = 0, Height = 0;
};

// Side of the square atlas in texels; glyphs are rasterized at Oversample times their size and
// their metrics divided back down, so scaled text has more detail to filter.
constexpr int32 AtlasSize = 1024;
constexpr int32 Oversample = 2;
// A white block at the atlas origin for untextured quads.
constexpr int32 WhiteBlock = 4;

// Owns the OpenGL context and knows how a finished frame leaves it. A successful Init in a derived
// class leaves the context current on the calling thread, which the GL calls that follow rely on.
class FGLContext
{
public:
    virtual ~FGLContext() = default;
    virtual void Present(GLuint Framebuffer, int32 W, int32 H) = 0;
    virtual void* GetWindow() const { return nullptr; }
};

// Context without a window or any surface. That is enough here because drawing goes to the
// device's own framebuffer object, and images leave through ReadBack.
class FEGLContext final : public FGLContext
{
public:
    ~FEGLContext() override
    {
        // Display stays unset if Init failed before the display was initialized, and then there is
        // nothing to undo.
        if (Display != EGL_NO_DISPLAY)
        {
            // A context that is still current is merely marked for deletion by eglDestroyContext,
            // so it is released first.
            eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (Context != EGL_NO_CONTEXT)
                eglDestroyContext(Display, Context);
            eglTerminate(Display);
        }
    }
    bool Init(FString& OutError)
    {
        // An extension entry point has to be looked up at run time, and a null result means it is
        // not offered.
        auto GetPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!GetPlatformDisplay)
        {
            OutError = "EGL lacks eglGetPlatformDisplayEXT";
            return false;
        }
        Display = GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint Major = 0;
        EGLint Minor = 0;
        if (Display == EGL_NO_DISPLAY || !eglInitialize(Display, &Major, &Minor))
        {
            OutError = Printf("EGL surfaceless display unavailable (0x%x)", eglGetError());
            // Cleared so that the destructor does not terminate a display that never initialized.
            // The later failures leave Display set on purpose, and the destructor then cleans up.
            Display = EGL_NO_DISPLAY;
            return false;
        }
        if (!eglBindAPI(EGL_OPENGL_API))
        {
            OutError = "EGL cannot bind OpenGL";
            return false;
        }
        const EGLint Attributes[] = {EGL_CONTEXT_MAJOR_VERSION,        3,
                                     EGL_CONTEXT_MINOR_VERSION,        3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        // No config is chosen, since there is no surface whose pixel format the context would have
        // to match.
        Context = eglCreateContext(Display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, Attributes);
        if (Context == EGL_NO_CONTEXT || !eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, Context))
        {
            OutError = Printf("EGL OpenGL 3.3 core context could not be made (0x%x)", eglGetError());
            return false;
        }
        return true;
    }
    void Present(GLuint, int32, int32) override {}

private:
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
};

// Context tied to a visible window. Each member is set as its step of Init succeeds, so the
// destructor can undo a partial start, in reverse order: context, window, then the video
// subsystem.
class FSDLWindowContext final : public FGLContext
{
public:
    ~FSDLWindowContext() override
    {
        if (Context)
            SDL_GL_DeleteContext(Context);
        if (Window)
            SDL_DestroyWindow(Window);
        if (bVideoStarted)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    bool Init(int32 W, int32 H, FString& OutError)
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        {
            OutError = Printf("SDL video could not start: %s", SDL_GetError());
            return false;
        }
        bVideoStarted = true;
        // SDL reads these attributes when the window and context are created, so they have to be
        // set before SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // The window needs no depth buffer: depth testing happens in the framebuffer object, and
        // the window receives a colour copy.
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        Window = SDL_CreateWindow("Emberhold", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, W, H,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!Window)
        {
            OutError = Printf("SDL window could not be made: %s", SDL_GetError());
            return false;
        }
        Context = SDL_GL_CreateContext(Window);
        if (!Context || SDL_GL_MakeCurrent(Window, Context) != 0)
        {
            OutError = Printf("OpenGL 3.3 core context could not be made: %s", SDL_GetError());
            return false;
        }
        // Swaps do not wait for the display's refresh, so the frame rate is not capped here.
        SDL_GL_SetSwapInterval(0);
        return true;
    }
    void Present(GLuint Framebuffer, int32 W, int32 H) override
    {
        int32 WindowW = W;
        int32 WindowH = H;
        // The drawable area can differ from the render size, in which case the blit below
        // stretches the image with linear filtering. Both sides have their origin at the bottom
        // left, so no flip is needed.
        SDL_GL_GetDrawableSize(Window, &WindowW, &WindowH);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer);
        // Leaves the window's framebuffer bound for drawing; RenderFrame binds its own again at
        // the start of the next frame.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, W, H, 0, 0, WindowW, WindowH, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        SDL_GL_SwapWindow(Window);
    }
    void* GetWindow() const override { return Window; }

private:
    SDL_Window* Window = nullptr;
    SDL_GLContext Context = nullptr;
    bool bVideoStarted = false;
};

// Returns 0 on failure, with the driver's log in OutError. Zero is never a valid shader name, so
// callers can test the result directly.
GLuint CompileShader(GLenum Kind, const FString& Source, FString& OutError)
{
    const GLuint Shader = glCreateShader(Kind);
    const char* Text = Source.c_str();
    glShaderSource(Shader, 1, &Text, nullptr);
    glCompileShader(Shader);
    GLint Ok = 0;
    glGetShaderiv(Shader, GL_COMPILE_STATUS, &Ok);
    if (!Ok)
    {
        // Zero-filled and read with one byte held back, so the text is terminated even if the
        // driver writes nothing.
        char Log[1024] = {};
        glGetShaderInfoLog(Shader, sizeof(Log) - 1, nullptr, Log);
        OutError = Printf("shader did not compile: %s", Log);
        glDeleteShader(Shader);
        return 0;
    }
    return Shader;
}

// Vertex sources are complete texts with their own #version line. Fragment sources are bodies: the
// version line and the sRGB helper are joined in front here, in that order because #version must
// come first. Returns 0 on failure.
GLuint LinkProgram(const char* Vertex, const char* Fragment, FString& OutError)
{
    const GLuint Vs = CompileShader(GL_VERTEX_SHADER, Vertex, OutError);
    // The fragment stage is skipped if the vertex stage failed, which keeps the first error in
    // OutError.
    const GLuint Fs = Vs ? CompileShader(GL_FRAGMENT_SHADER, FString("#version 330 core\n") + SrgbEncode + Fragment,
                                         OutError)
                         : 0;
    if (!Vs || !Fs)
    {
        if (Vs)
            glDeleteShader(Vs);
        return 0;
    }
    const GLuint Program = glCreateProgram();
    glAttachShader(Program, Vs);
    glAttachShader(Program, Fs);
    glLinkProgram(Program);
    // Deleting an attached shader only flags it; it goes away together with the program. Doing it
    // before the status check covers both outcomes.
    glDeleteShader(Vs);
    glDeleteShader(Fs);
    GLint Ok = 0;
    glGetProgramiv(Program, GL_LINK_STATUS, &Ok);
    if (!Ok)
    {
        char Log[1024] = {};
        glGetProgramInfoLog(Program, sizeof(Log) - 1, nullptr, Log);
        OutError = Printf("shader program did not link: %s", Log);
        glDeleteProgram(Program);
        return 0;
    }
    return Program;
}

// Fills two column-major matrices, as OpenGL expects with transpose set to GL_FALSE. The columns
// of Out are the rotated axes times their scale, and the translation sits in elements 12 to 14.
// With a scale of (2, 1, 1) the first column has length 2 and the first normal column length 0.5.
// A zero scale divides by 1 instead, so the normals stay finite.
void MatrixFromTransform(const FTransform& T, float Out[16], float OutNormal[9])
{
    const FVector X = T.TransformVectorNoScale(FVector(1, 0, 0));
    const FVector Y = T.TransformVectorNoScale(FVector(0, 1, 0));
    const FVector Z = T.TransformVectorNoScale(FVector(0, 0, 1));
    const FVector S = T.GetScale3D();
    const FVector Axes[3] = {X * S.X, Y * S.Y, Z * S.Z};
    for (int Col = 0; Col < 3; ++Col)
    {
        Out[Col * 4 + 0] = static_cast<float>(Axes[Col].X);
        Out[Col * 4 + 1] = static_cast<float>(Axes[Col].Y);
        Out[Col * 4 + 2] = static_cast<float>(Axes[Col].Z);
        Out[Col * 4 + 3] = 0.f;
    }
    Out[12] = static_cast<float>(T.Translation.X);
    Out[13] = static_cast<float>(T.Translation.Y);
    Out[14] = static_cast<float>(T.Translation.Z);
    Out[15] = 1.f;
    // Inverse transpose of rotation x scale: rotation columns divided by their scale.
    const FVector Normals[3] = {X / (S.X != 0 ? S.X : 1.0), Y / (S.Y != 0 ? S.Y : 1.0), Z / (S.Z != 0 ? S.Z : 1.0)};
    for (int Col = 0; Col < 3; ++Col)
    {
        OutNormal[Col * 3 + 0] = static_cast<float>(Normals[Col].X);
        OutNormal[Col * 3 + 1] = static_cast<float>(Normals[Col].Y);
        OutNormal[Col * 3 + 2] = static_cast<float>(Normals[Col].Z);
    }
}

// Set-up happens in Init and not in the constructor, because it can fail. RenderFrame then draws
// the scene, the canvas on top, and hands the result to the context. GPU copies of meshes and
// glyphs are cached between frames.
class FGLRenderDevice final : public FRenderDevice
{
public:
    explicit FGLRenderDevice(const FRenderSettings& InSettings) : FRenderDevice(InSettings) {}

    ~FGLRenderDevice() override
    {
        // Without a context no GL object was created and no GL call may be made. After a partial
        // Init the names not yet generated are still 0 and are skipped.
        if (!Context)
            return;
        for (auto& Entry : Meshes)
            DeleteMesh(Entry.second);
        for (GLuint Buffer : {LineVbo, CanvasVbo})
            if (Buffer)
                glDeleteBuffers(1, &Buffer);
        for (GLuint Array : {LineVao, CanvasVao})
            if (Array)
                glDeleteVertexArrays(1, &Array);
        if (AtlasTexture)
            glDeleteTextures(1, &AtlasTexture);
        if (ColorTexture)
            glDeleteTextures(1, &ColorTexture);
        if (DepthBuffer)
            glDeleteRenderbuffers(1, &DepthBuffer);
        if (Framebuffer)
            glDeleteFramebuffers(1, &Framebuffer);
        for (GLuint Program : {MeshProgram, CanvasProgram})
            if (Program)
                glDeleteProgram(Program);
        // Goes last, because the deletions above need the context to be current.
        Context.reset();
    }

    bool Init(FString& OutError)
    {
        // The new context moves into the member after its own Init succeeded. If it fails, the
        // local pointer destroys it and the destructor sees no context.
        if (Settings.Mode == ERenderMode::Window)
        {
            auto Window = std::make_unique<FSDLWindowContext>();
            if (!Window->Init(Settings.ResX, Settings.ResY, OutError))
                return false;
            Context = std::move(Window);
        }
        else
        {
            auto Egl = std::make_unique<FEGLContext>();
            if (!Egl->Init(OutError))
                return false;
            Context = std::move(Egl);
        }
        MeshProgram = LinkProgram(MeshVertexShader, MeshFragmentShader, OutError);
        CanvasProgram = MeshProgram ? LinkProgram(CanvasVertexShader, CanvasFragmentShader, OutError) : 0;
        if (!MeshProgram || !CanvasProgram)
            return false;

        // Colour is a texture and depth a renderbuffer, both at the fixed size from the settings.
        // Nothing resizes them later, so the resolution holds for the life of the device.
        glGenFramebuffers(1, &Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        glGenTextures(1, &ColorTexture);
        glBindTexture(GL_TEXTURE_2D, ColorTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Settings.ResX, Settings.ResY, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter expects mipmaps, and without them the texture would count
        // as incomplete. The same holds for the atlas below.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ColorTexture, 0);
        glGenRenderbuffers(1, &DepthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, DepthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, Settings.ResX, Settings.ResY);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, DepthBuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        {
            OutError = "the framebuffer object is incomplete";
            return false;
        }

        glGenTextures(1, &AtlasTexture);
        glBindTexture(GL_TEXTURE_2D, AtlasTexture);
        AtlasPixels.assign(static_cast<size_t>(AtlasSize) * AtlasSize, 0);
        // Has to follow the assign above, since it writes the white block into AtlasPixels. The
        // texture itself gets its storage at the first DrawCanvas that has something to draw,
        // because this marks the atlas dirty.
        ResetAtlas();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

        glGenVertexArrays(1, &CanvasVao);
        glGenBuffers(1, &CanvasVbo);
        glBindVertexArray(CanvasVao);
        // glVertexAttribPointer records the array buffer bound at the time of the call, so both
        // the vertex array and its buffer are bound before the pointers are set. Later frames
        // refill the same buffer and the pointers stay valid.
        glBindBuffer(GL_ARRAY_BUFFER, CanvasVbo);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(FCanvasVertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(FCanvasVertex),
                              reinterpret_cast<void*>(offsetof(FCanvasVertex, U)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(FCanvasVertex),
                              reinterpret_cast<void*>(offsetof(FCanvasVertex, R)));

        glGenVertexArrays(1, &LineVao);
        glGenBuffers(1, &LineVbo);
        glBindVertexArray(LineVao);
        glBindBuffer(GL_ARRAY_BUFFER, LineVbo);
        SetMeshAttributes();
        glBindVertexArray(0);
        // An error here leaves OutError as it was, possibly empty; CreateGLRenderDevice then
        // supplies a general message.
        return glGetError() == GL_NO_ERROR;
    }

    // Returns true if no capture was asked for or if the read-back worked, and false if a capture
    // was asked for without an OutImage.
    bool RenderFrame(const FRenderScene& Scene, const UCanvas* Canvas, ECaptureMode Capture,
                     FRenderedImage* OutImage) override
    {
        bool bCaptured = Capture == ECaptureMode::None;
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        glViewport(0, 0, Settings.ResX, Settings.ResY);
        // A clear bypasses the shaders, so the background is encoded here to match the pixels they
        // write.
        const FLinearColor Clear = EncodeSrgb(Scene.Background);
        glClearColor(Clear.R, Clear.G, Clear.B, 1.f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawScene(Scene);
        // Read before the canvas is drawn, as the canvas goes into the same framebuffer and would
        // show up in a scene capture.
        if (Capture == ECaptureMode::Scene && OutImage)
            bCaptured = ReadBack(*OutImage);
        if (Canvas)
            DrawCanvas(*Canvas);
        if (Capture == ECaptureMode::SceneAndCanvas && OutImage)
            bCaptured = ReadBack(*OutImage);
        Context->Present(Framebuffer, Settings.ResX, Settings.ResY);
        // Runs after drawing, when the meshes of this frame already carry the current stamp.
        EvictUnusedMeshes();
        FinishFrame(Scene);
        return bCaptured;
    }

    void* GetNativeWindow() const override { return Context ? Context->GetWindow() : nullptr; }

private:
    static FLinearColor EncodeSrgb(const FLinearColor& C)
    {
        const auto Encode = [](float V)
        {
            V = FMath::Clamp(V, 0.f, 1.f);
            return V <= 0.0031308f ? V * 12.92f : 1.055f * std::pow(V, 1.f / 2.4f) - 0.055f;
        };
        return FLinearColor(Encode(C.R), Encode(C.G), Encode(C.B), C.A);
    }

    // Describes FMeshVertex to the vertex array and array buffer that are bound at the moment, so
    // the caller binds both first. Shared by uploaded meshes and the debug lines, which both run
    // through MeshProgram.
    static void SetMeshAttributes()
    {
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(FMeshVertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(FMeshVertex),
                              reinterpret_cast<void*>(offsetof(FMeshVertex, Normal)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(FMeshVertex),
                              reinterpret_cast<void*>(offsetof(FMeshVertex, Color)));
    }

    // Returns the cached GPU copy of a mesh, creating it on first use. A zero Vao marks an entry
    // that operator[] has just added. Vertices are copied once per mesh object, so a change made
    // in place to the same object would not reach the GPU. The pointer stays valid while other
    // meshes are added, since unordered_map does not move its elements.
    FGpuMesh* Upload(const std::shared_ptr<const FMeshData>& Data)
    {
        FGpuMesh& Mesh = Meshes[Data.get()];
        if (!Mesh.Vao)
        {
            Mesh.Data = Data;
            glGenVertexArrays(1, &Mesh.Vao);
            glGenBuffers(1, &Mesh.Vbo);
            glGenBuffers(1, &Mesh.Ibo);
            glBindVertexArray(Mesh.Vao);
            glBindBuffer(GL_ARRAY_BUFFER, Mesh.Vbo);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Data->Vertices.size() * sizeof(FMeshVertex)),
                         Data->Vertices.data(), GL_STATIC_DRAW);
            // The index buffer binding is stored in the vertex array, so it must happen while
            // Mesh.Vao is bound. DrawScene later binds the array alone.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Mesh.Ibo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(Data->Indices.size() * sizeof(uint32)),
                         Data->Indices.data(), GL_STATIC_DRAW);
            SetMeshAttributes();
            Mesh.IndexCount = static_cast<GLsizei>(Data->Indices.size());
        }
        Mesh.LastUsedFrame = FrameNumber;
        return &Mesh;
    }

    static void DeleteMesh(FGpuMesh& Mesh)
    {
        glDeleteBuffers(1, &Mesh.Vbo);
        glDeleteBuffers(1, &Mesh.Ibo);
        glDeleteVertexArrays(1, &Mesh.Vao);
    }

    // Drops meshes that have not been drawn for a while. One last stamped in frame 10 survives
    // while FrameNumber is at most 12 and goes at 13. The short delay avoids uploading again a
    // mesh that misses a frame or two. Erasing also gives up the shared hold on the source data.
    void EvictUnusedMeshes()
    {
        for (auto It = Meshes.begin(); It != Meshes.end();)
        {
            if (It->second.LastUsedFrame + 2 < FrameNumber)
            {
                DeleteMesh(It->second);
                It = Meshes.erase(It);
            }
            else
                ++It;
        }
    }

    void DrawScene(const FRenderScene& Scene)
    {
        // DrawCanvas changes depth testing and blending, so the state is set again for each scene.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        // Both sides of a triangle are drawn, so the winding order of a mesh does not matter.
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(MeshProgram);
        float ViewProjection[16];
        Scene.View.GetViewProjection(ViewProjection);
        glUniformMatrix4fv(glGetUniformLocation(MeshProgram, "uViewProjection"), 1, GL_FALSE, ViewProjection);
        glUniform3f(glGetUniformLocation(MeshProgram, "uLightDirection"), static_cast<float>(Scene.LightDirection.X),
                    static_cast<float>(Scene.LightDirection.Y), static_cast<float>(Scene.LightDirection.Z));
        const GLint ModelLoc = glGetUniformLocation(MeshProgram, "uModel");
        const GLint NormalLoc = glGetUniformLocation(MeshProgram, "uNormalMatrix");
        const GLint MaterialLoc = glGetUniformLocation(MeshProgram, "uMaterial");
        const GLint AmbientLoc = glGetUniformLocation(MeshProgram, "uAmbient");
        const GLint DiffuseLoc = glGetUniformLocation(MeshProgram, "uDiffuse");
        glUniform1f(AmbientLoc, Scene.Ambient);
        glUniform1f(DiffuseLoc, Scene.Diffuse);
        for (const FRenderPrimitive& Primitive : Scene.Primitives)
        {
            // Tested before Upload, so a mesh that is out of view is neither uploaded nor stamped
            // and can age out of the cache.
            if (!Primitive.Mesh || Primitive.Mesh->Indices.empty() || !IsPrimitiveVisibleToView(Primitive, Scene.View))
                continue;
            FGpuMesh* Mesh = Upload(Primitive.Mesh);
            float Model[16];
            float Normal[9];
            MatrixFromTransform(Primitive.Transform, Model, Normal);
            glUniformMatrix4fv(ModelLoc, 1, GL_FALSE, Model);
            glUniformMatrix3fv(NormalLoc, 1, GL_FALSE, Normal);
            const FLinearColor& M = Primitive.MaterialColor;
            glUniform4f(MaterialLoc, M.R, M.G, M.B, M.A);
            glBindVertexArray(Mesh->Vao);
            glDrawElements(GL_TRIANGLES, Mesh->IndexCount, GL_UNSIGNED_INT, nullptr);
        }
        // Drawn after the primitives because this block overwrites the ambient and diffuse
        // uniforms, which are set once per scene above. The lines are still depth-tested, so
        // nearer geometry hides them.
        if (!Scene.DebugLines.empty())
        {
            // Unlit: full ambient, no diffuse, the line's own colour.
            TArray<FMeshVertex> Vertices;
            for (const FDebugLine& Line : Scene.DebugLines)
                for (const FVector* P : {&Line.Start, &Line.End})
                {
                    FMeshVertex V;
                    V.Position[0] = static_cast<float>(P->X);
                    V.Position[1] = static_cast<float>(P->Y);
                    V.Position[2] = static_cast<float>(P->Z);
                    V.Color[0] = Line.Color.R;
                    V.Color[1] = Line.Color.G;
                    V.Color[2] = Line.Color.B;
                    V.Color[3] = 1.f;
                    Vertices.push_back(V);
                }
            // End points are already in world space, so the model matrix leaves them as they are.
            const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            const float Identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            glUniformMatrix4fv(ModelLoc, 1, GL_FALSE, Identity);
            glUniformMatrix3fv(NormalLoc, 1, GL_FALSE, Identity3);
            glUniform4f(MaterialLoc, 1, 1, 1, 1);
            glUniform1f(AmbientLoc, 1.f);
            glUniform1f(DiffuseLoc, 0.f);
            glBindVertexArray(LineVao);
            glBindBuffer(GL_ARRAY_BUFFER, LineVbo);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Vertices.size() * sizeof(FMeshVertex)),
                         Vertices.data(), GL_STREAM_DRAW);
            glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(Vertices.size()));
        }
        glBindVertexArray(0);
    }

    // Empties the atlas and forgets every cached glyph, so pointers returned earlier by FindGlyph
    // become invalid. The first shelf starts at X = 5, one texel past the white block of 4.
    void ResetAtlas()
    {
        std::fill(AtlasPixels.begin(), AtlasPixels.end(), 0);
        for (int32 Y = 0; Y < WhiteBlock; ++Y)
            for (int32 X = 0; X < WhiteBlock; ++X)
                AtlasPixels[static_cast<size_t>(Y * AtlasSize + X)] = 255;
        Glyphs.clear();
        ShelfX = WhiteBlock + 1;
        ShelfY = 0;
        ShelfHeight = WhiteBlock;
        bAtlasDirty = true;
    }

    // Returns the atlas entry for a glyph, rasterizing and packing it on first use. Glyphs are
    // placed left to right on shelves, and a new shelf opens below the tallest glyph of the last
    // one. Use the returned pointer before the next call, as a full atlas clears the map.
    const FAtlasGlyph* FindGlyph(const FFontFace* Font, uint32 GlyphIndex)
    {
        // The shift leaves the low 20 bits free, so glyph indices below 1048576 cannot disturb the
        // font part of the key.
        const uint64 Key = (reinterpret_cast<uint64>(Font) << 20) ^ GlyphIndex;
        auto It = Glyphs.find(Key);
        if (It != Glyphs.end())
            return &It->second;
        FGlyphBitmap Bitmap;
        FAtlasGlyph Glyph;
        if (Font->RasterizeGlyph(GlyphIndex, Oversample, Bitmap) && Bitmap.Width > 0 && Bitmap.Height > 0)
        {
            // One texel is kept free after each glyph so that linear filtering does not pick up
            // its neighbour. A glyph 20 wide still fits at ShelfX 1003, and at 1004 it moves to a
            // new shelf.
            if (ShelfX + Bitmap.Width + 1 > AtlasSize)
            {
                ShelfX = 0;
                ShelfY += ShelfHeight + 1;
                ShelfHeight = 0;
            }
            if (ShelfY + Bitmap.Height + 1 > AtlasSize || Bitmap.Width + 1 > AtlasSize)
            {
                // Full: start over; glyphs of this frame already queued keep their old places
                // for this frame only, which at worst blurs one frame.
                ResetAtlas();
                return FindGlyph(Font, GlyphIndex);
            }
            for (int32 Row = 0; Row < Bitmap.Height; ++Row)
                for (int32 Col = 0; Col < Bitmap.Width; ++Col)
                    AtlasPixels[static_cast<size_t>((ShelfY + Row) * AtlasSize + ShelfX + Col)] =
                        Bitmap.Coverage[static_cast<size_t>(Row * Bitmap.Width + Col)];
            // For a 20x30 bitmap at (5, 0), U runs from 5/1024 to 25/1024 and V from 0 to 30/1024.
            // The drawn size is 10x15, and ShelfX then moves on to 26.
            const float Inv = 1.f / AtlasSize;
            Glyph.U0 = static_cast<float>(ShelfX) * Inv;
            Glyph.V0 = static_cast<float>(ShelfY) * Inv;
            Glyph.U1 = static_cast<float>(ShelfX + Bitmap.Width) * Inv;
            Glyph.V1 = static_cast<float>(ShelfY + Bitmap.Height) * Inv;
            Glyph.Left = static_cast<float>(Bitmap.Left) / Oversample;
            Glyph.Top = static_cast<float>(Bitmap.Top) / Oversample;
            Glyph.Width = static_cast<float>(Bitmap.Width) / Oversample;
            Glyph.Height = static_cast<float>(Bitmap.Height) / Oversample;
            ShelfX += Bitmap.Width + 1;
            ShelfHeight = FMath::Max(ShelfHeight, Bitmap.Height);
            bAtlasDirty = true;
        }
        // Glyphs without a bitmap are stored as well, so a space is not rasterized again each time
        // it occurs.
        return &Glyphs.emplace(Key, Glyph).first->second;
    }

    // Two triangles, A-B-D and A-D-E, going round from the top left corner. The canvas is drawn
    // without an index buffer, so the shared corners are repeated.
    static void PushQuad(TArray<FCanvasVertex>& Out, float X0, float Y0, float X1, float Y1, float U0, float V0,
                         float U1, float V1, const FLinearColor& C)
    {
        const FCanvasVertex A{X0, Y0, U0, V0, C.R, C.G, C.B, C.A};
        const FCanvasVertex B{X1, Y0, U1, V0, C.R, C.G, C.B, C.A};
        const FCanvasVertex D{X1, Y1, U1, V1, C.R, C.G, C.B, C.A};
        const FCanvasVertex E{X0, Y1, U0, V1, C.R, C.G, C.B, C.A};
        for (const FCanvasVertex* V : {&A, &B, &D, &A, &D, &E})
            Out.push_back(*V);
    }

    // Turns the whole canvas into one vertex list and one draw call. Triangles are blended in list
    // order, so following DrawOrder is what puts later items on top. Rects and lines can share the
    // call with text because they sample the white block of the same atlas.
    void DrawCanvas(const UCanvas& Canvas)
    {
        TArray<FCanvasVertex> Vertices;
        // Centre of the white block, 2/1024, where the four texels used by linear filtering are
        // all white.
        const float White = (WhiteBlock * 0.5f) / AtlasSize;
        TArray<FLayoutGlyph> Layout;
        for (const FCanvasDrawItem& Item : Canvas.DrawOrder)
        {
            if (Item.Kind == ECanvasItem::Rect)
            {
                const FCanvasRectItem& R = Canvas.Rects[static_cast<size_t>(Item.Index)];
                PushQuad(Vertices, static_cast<float>(R.Position.X), static_cast<float>(R.Position.Y),
                         static_cast<float>(R.Position.X + R.Size.X), static_cast<float>(R.Position.Y + R.Size.Y),
                         White, White, White, White, R.Color);
            }
            else if (Item.Kind == ECanvasItem::Line)
            {
                const FCanvasLineItem& L = Canvas.Lines[static_cast<size_t>(Item.Index)];
                const FVector2D Delta = L.End - L.Start;
                const double Length = Delta.Size();
                // A line without length has no direction, and dividing by Length would fail.
                if (Length <= 0)
                    continue;
                // Half the thickness, at right angles to the line, with a minimum thickness of 1
                // pixel. A line from (0, 0) to (10, 0) with thickness 2 gives Side (0, 1), so the
                // quad covers Y from -1 to 1.
                const FVector2D Side = FVector2D(-Delta.Y, Delta.X) / Length * (FMath::Max(L.Thickness, 1.f) * 0.5);
                const FVector2D P[4] = {L.Start + Side, L.End + Side, L.End - Side, L.Start - Side};
                const FLinearColor& C = L.Color;
                const int Order[6] = {0, 1, 2, 0, 2, 3};
                for (int I : Order)
                    Vertices.push_back(FCanvasVertex{static_cast<float>(P[I].X), static_cast<float>(P[I].Y), White,
                                                     White, C.R, C.G, C.B, C.A});
            }
            else
            {
                const FCanvasTextItem& T = Canvas.Texts[static_cast<size_t>(Item.Index)];
                const FFontFace* Font = T.Font ? T.Font : GetSmallFontFace();
                Layout.clear();
                Font->LayoutText(T.Text, T.Scale, &Layout);
                for (const FLayoutGlyph& G : Layout)
                {
                    const FAtlasGlyph* A = FindGlyph(Font, G.GlyphIndex);
                    if (A->Width <= 0)
                        continue;
                    // Left and Top are offsets from the pen on the baseline. Top counts upwards
                    // while canvas Y grows downwards, so it is subtracted.
                    const float X0 = static_cast<float>(T.Position.X) + G.PenX + A->Left * T.Scale;
                    const float Y0 = static_cast<float>(T.Position.Y) + G.BaselineY - A->Top * T.Scale;
                    PushQuad(Vertices, X0, Y0, X0 + A->Width * T.Scale, Y0 + A->Height * T.Scale, A->U0, A->V0, A->U1,
                             A->V1, T.Color);
                }
            }
        }
        if (Vertices.empty())
            return;
        glBindTexture(GL_TEXTURE_2D, AtlasTexture);
        // All glyphs are packed by now, so one upload covers everything the list refers to. The
        // whole atlas is sent again, and frames that add no glyph skip it.
        if (bAtlasDirty)
        {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, AtlasSize, AtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
                         AtlasPixels.data());
            bAtlasDirty = false;
        }
        // The canvas lies on top of the scene whatever its depth, and with the test off nothing is
        // written to the depth buffer either.
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        // Colour is blended by source alpha, but alpha itself uses a factor of one, so drawing
        // over an opaque pixel keeps it opaque: 0.5 + 1 * (1 - 0.5) = 1.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(CanvasProgram);
        glUniform2f(glGetUniformLocation(CanvasProgram, "uCanvasSize"), static_cast<float>(Settings.ResX),
                    static_cast<float>(Settings.ResY));
        glUniform1i(glGetUniformLocation(CanvasProgram, "uAtlas"), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(CanvasVao);
        glBindBuffer(GL_ARRAY_BUFFER, CanvasVbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Vertices.size() * sizeof(FCanvasVertex)),
                     Vertices.data(), GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(Vertices.size()));
        glBindVertexArray(0);
        glDisable(GL_BLEND);
    }

    // Copies the framebuffer to Out as RGBA bytes, top row first. On failure Out is left as it
    // was. It waits for the GPU to finish the frame's drawing so far, so a capture costs time.
    bool ReadBack(FRenderedImage& Out)
    {
        const size_t Row = static_cast<size_t>(Settings.ResX) * 4;
        TArray<uint8> Flipped(Row * static_cast<size_t>(Settings.ResY));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, Settings.ResX, Settings.ResY, GL_RGBA, GL_UNSIGNED_BYTE, Flipped.data());
        // GL errors stay pending until they are read, so one raised by earlier drawing also makes
        // the capture fail here.
        if (glGetError() != GL_NO_ERROR)
            return false;
        Out.Width = Settings.ResX;
        Out.Height = Settings.ResY;
        Out.Rgba.resize(Flipped.size());
        // OpenGL returns the bottom row first. With a height of 720, output row 0 comes from row
        // 719.
        for (int32 Y = 0; Y < Settings.ResY; ++Y)
            std::copy_n(Flipped.data() + static_cast<size_t>(Settings.ResY - 1 - Y) * Row, Row,
                        Out.Rgba.data() + static_cast<size_t>(Y) * Row);
        // The image is opaque whatever the canvas blended into alpha.
        for (size_t I = 3; I < Out.Rgba.size(); I += 4)
            Out.Rgba[I] = 255;
        return true;
    }

    std::unique_ptr<FGLContext> Context;
    GLuint MeshProgram = 0;
    GLuint CanvasProgram = 0;
    GLuint Framebuffer = 0;
    GLuint ColorTexture = 0;
    GLuint DepthBuffer = 0;
    GLuint AtlasTexture = 0;
    GLuint CanvasVao = 0;
    GLuint CanvasVbo = 0;
    GLuint LineVao = 0;
    GLuint LineVbo = 0;
    // Keyed by the address of the mesh data, which FGpuMesh::Data keeps from being reused.
    std::unordered_map<const FMeshData*, FGpuMesh> Meshes;
    std::unordered_map<uint64, FAtlasGlyph> Glyphs;
    // CPU copy of the atlas, one byte per texel. New glyphs are written here and reach the texture
    // at the next upload.
    TArray<uint8> AtlasPixels;
    // Packing position: the next free X, the top of the current shelf and the height of its
    // tallest glyph so far.
    int32 ShelfX = 0;
    int32 ShelfY = 0;
    int32 ShelfHeight = 0;
    bool bAtlasDirty = true;
};
} // namespace

// Returns null on failure, with OutError never left empty. The half-built device is destroyed on
// the way out, and its destructor releases what Init had already created.
std::unique_ptr<FRenderDevice> CreateGLRenderDevice(const FRenderSettings& Settings, FString& OutError)
{
    auto Device = std::make_unique<FGLRenderDevice>(Settings);
    if (!Device->Init(OutError))
    {
        if (OutError.empty())
            OutError = "OpenGL set-up failed";
        return nullptr;
    }
    return Device;
}
